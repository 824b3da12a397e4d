/*
 * Builds the decoder bases: the binary input feeds the descendant's SinkDispatch, and the audio
 * form adds an output whose downstream messages reach SourceDispatch. SourceDispatch passes them
 * upstream and repeats master pumps until a buffer leaves.
 */
#include "audio_chain/ALBasicDecompressor.h"

TALBasicDecompressor::TALBasicDecompressor(TComponent* AOwner)
    : TSLBasicThreadedEnableFilter(AOwner),
      FInputPin(this, [this](TOWBasicPin* ASender, TOWDataTypeID AType, TOWNotifyState AState,
                             const IOWNotifyOperation& AOperation) {
        return SinkDispatch(ASender, AType, AState, AOperation);
      }) {}

TALBasicDecompressor::~TALBasicDecompressor() { FInputPin.Disconnect(); }

TALBasicAudioDecompressor::TALBasicAudioDecompressor(TComponent* AOwner)
    : TALBasicDecompressor(AOwner),
      FOutputPin(this, [this](TOWBasicPin* ASender, TOWDataTypeID AType, TOWNotifyState AState,
                              const IOWNotifyOperation& AOperation) {
        return SourceDispatch(ASender, AType, AState, AOperation);
      }) {
  FOutputPin.AddFunctionalSource(FInputPin);
}

TALBasicAudioDecompressor::~TALBasicAudioDecompressor() { FOutputPin.DisconnectAll(); }

TOWNotifyResult TALBasicAudioDecompressor::SourceDispatch(TOWBasicPin* ASender, TOWDataTypeID ADataTypeID,
                                                          TOWNotifyState AState, const IOWNotifyOperation& AOperation) {
  if (!FInputPin.IsConnected()) {
    if (AOperation->Is<TOWQueryStreamOperation>())
      return FOutputPin.Notify(std::make_shared<TOWIgnoreStreamOperation>());
    return SinkDispatch(ASender, ADataTypeID, AState, AOperation);
  }
  const auto* pump = AOperation->As<TOWMasterPumpOperation>();
  // Only master pumps are repeated; every other message goes upstream once, unchanged.
  if (!pump) return FInputPin.Notify(AOperation);
  FDataPumped = false;
  std::uint64_t before = FDataArrived;
  TOWNotifyResult result = FInputPin.Notify(AOperation);
  // Asked again until a buffer leaves; a request that brought nothing ends the asking, as
  // the upstream does not serve this master.
  while (!FDataPumped && FOpened && FDataArrived != before) {
    before = FDataArrived;
    // The repeats carry the original pump sender, and their results are discarded: the first
    // request's result is returned.
    FInputPin.Notify(std::make_shared<TOWMasterPumpOperation>(pump->GetPump()));
  }
  return result;
}
