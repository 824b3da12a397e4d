/*
 * Implements the gate. SinkDispatch filters upstream messages under the component lock, while the
 * output pin's handler passes downstream messages straight to the input pin. A start of stream
 * always updates FAudioFormat, then either passes on followed by a resume or is marked as cached.
 * When the gate opens, EnabledChanged rebuilds a start from FAudioFormat and the last data type in
 * FDataTypeID.
 */
#include "audio_chain/ALSwitch.h"

#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALStreamOperations.h"

TALSwitch::TALSwitch(TComponent* AOwner)
    : TLockComponent(AOwner),
      FInputPin(
          this,
          [this](TOWBasicPin* ASender, TOWDataTypeID AType, TOWNotifyState AState,
                 const IOWNotifyOperation& AOperation) { return SinkDispatch(ASender, AType, AState, AOperation); }),
      FOutputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                              const IOWNotifyOperation& AOperation) { return FInputPin.Notify(AOperation); }),
      FAudioFormat(this, nullptr, GetLock()) {
  FOutputPin.AddFunctionalSource(FInputPin);
}

TALSwitch::~TALSwitch() {
  // Both pins are disconnected before the members go, since their handlers capture this.
  FInputPin.Disconnect();
  FOutputPin.DisconnectAll();
}

void TALSwitch::SetEnabled(bool AValue) {
  GuardedSet(FEnabled, AValue, [this] { EnabledChanged(); });
}

void TALSwitch::EnabledChanged() {
  // A start is replayed only on opening, and only when ResetOnEnable is set or a start arrived
  // while the gate was closed.
  if (!FEnabled || !(FResetOnEnable || FStartOperationIsCached)) {
    return;  // closing sends nothing downstream
  }
  const TALWaveFormatExtensible format = FAudioFormat.GetWaveFormat();
  // This goes through SinkDispatch as if it came from upstream. With FEnabled now true, it takes
  // the open path and also sends a resume.
  SinkDispatch(&FOutputPin, FDataTypeID, TOWNotifyState{}, std::make_shared<TOWStartWaveOperation>(&format, false));
  FStartOperationIsCached = false;
}

TOWNotifyResult TALSwitch::SinkDispatch(TOWBasicPin*, TOWDataTypeID ADataTypeID, TOWNotifyState,
                                        const IOWNotifyOperation& AOperation) {
  std::lock_guard<ISLLock> guard(GetLock());
  FDataTypeID = ADataTypeID;
  if (const auto* start = AOperation->As<TOWStartWaveOperation>()) {
    const TALWaveFormatExtensible& format = start->GetWaveFormat();
    // Recorded even while closed, so a replay uses the latest format.
    FAudioFormat.SetCountChannels(format.Format.nChannels);
    FAudioFormat.SetBits(format.wValidBitsPerSample);
    FAudioFormat.SetSampleRate(format.Format.nSamplesPerSec);
    FAudioFormat.SetChannelMask(TALSpeakers::FromMask(format.dwChannelMask));
    if (FEnabled) {
      FOutputPin.Notify(AOperation);
      FStartOperationIsCached = false;
      FOutputPin.Notify(std::make_shared<TOWSLResumeOperation>());
    } else {
      FStartOperationIsCached = true;
    }
    return {};
  }
  if (AOperation->Is<TOWStartPumpOperation>()) {
    FOutputPin.Notify(AOperation);
    return {};
  }
  if (AOperation->Is<TOWStopOperation>()) {
    // A stream that ended while the gate was closed must not be restarted by the opening.
    FStartOperationIsCached = false;
    return FOutputPin.Notify(AOperation);
  }
  if (const auto* data = AOperation->As<TOWSuppliedBufferOperation>()) {
    // Data that arrives while closed is dropped, not queued.
    if (!FEnabled) {
      return {};
    }
    // Handed on without the lock: a full mixer queue may make the producer wait there, and
    // closing the gate meanwhile must not wait for it.
    const auto buffer = TALAudioBuffer::CreateUniversal(data->GetValue());
    TSLUnlockAll unlocked(GetLock());
    return FOutputPin.SubmitBuffer(buffer);
  }
  // The operation itself is sent on, so a claim made downstream is seen by the sender.
  if (AOperation->Is<TOWPumpRequestOperation>()) {
    FOutputPin.Notify(AOperation);
    return {};
  }
  // Pause, resume, flush and any other message end here.
  return {};
}
