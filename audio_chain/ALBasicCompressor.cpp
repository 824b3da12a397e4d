/*
 * Builds the encoder bases: a filter with a binary output whose downstream messages reach
 * SourceDispatch, and an audio form that adds an audio input feeding SinkDispatch and decides
 * where downstream messages go. Data messages reach IntSingleOperation, which hands descendants an
 * audio buffer.
 */
#include "audio_chain/ALBasicCompressor.h"

TALBasicCompressor::TALBasicCompressor(TComponent* AOwner)
    : TSLBasicThreadedEnableFilter(AOwner),
      FOutputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
        return SourceDispatch(AOperation);
      }) {}

TALBasicCompressor::~TALBasicCompressor() { FOutputPin.DisconnectAll(); }

// The binary-only base answers every downstream message with an empty result.
TOWNotifyResult TALBasicCompressor::SourceDispatch(const IOWNotifyOperation&) { return {}; }

TALBasicAudioCompressor::TALBasicAudioCompressor(TComponent* AOwner)
    : TALBasicCompressor(AOwner),
      FInputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
        return SinkDispatch(AOperation);
      }) {
  GetOutputPin().AddFunctionalSource(FInputPin);
}

TALBasicAudioCompressor::~TALBasicAudioCompressor() { FInputPin.Disconnect(); }

TOWNotifyResult TALBasicAudioCompressor::SourceDispatch(const IOWNotifyOperation& AOperation) {
  if (FInputPin.IsConnected()) return FInputPin.Notify(AOperation);
  if (AOperation->Is<TOWQueryStreamOperation>())
    return GetOutputPin().Notify(std::make_shared<TOWIgnoreStreamOperation>());
  // Without an upstream, any message other than a query is handled as if it came from upstream.
  return SinkDispatch(AOperation);
}

TOWNotifyResult TALBasicAudioCompressor::IntSingleOperation(const IOWNotifyOperation& AOperation) {
  const auto* data = AOperation->As<TOWSuppliedBufferOperation>();
  // Messages that are not supplied buffers, or that carry no value, are dropped.
  if (data != nullptr && data->GetValue()) IntSingleBufferOperation(TALAudioBuffer::CreateUniversal(data->GetValue()));
  return {};
}

void TALBasicAudioCompressor::IntSingleBufferOperation(const std::shared_ptr<IALAudioBuffer>&) {}
