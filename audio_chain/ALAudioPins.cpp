/*
 * Defines the audio stream data type and its two pins. The sink sends master pumps upstream. The
 * source keeps the latest resume and appends it after the base pin's replay, so the resume follows
 * whatever the base replays.
 */
#include "audio_chain/ALAudioPins.h"

const TOWDataType IOWALAudioStream{"IOWALAudioStream {1D5BD085-492E-4979-8F76-9C97D5C3C5B6}"};

TOWNotifyResult TALOWAudioSinkPin::MasterPump(TObject* ASender) {
  return Notify(std::make_shared<TOWMasterPumpOperation>(ASender));
}

void TALOWAudioSourcePin::Remember(const IOWNotifyOperation& AOperation) {
  TSLOWSourcePin::Remember(AOperation);
  if (AOperation->Is<TOWSLResumeOperation>()) {
    FResumeOperation = AOperation;
  } else if (AOperation->Is<TOWStopOperation>()) {
    // A stop forgets the resume, so a sink connected after it gets none.
    FResumeOperation.reset();
  }
}

void TALOWAudioSourcePin::AppendReplay(std::vector<IOWNotifyOperation>& AReplay) const {
  TSLOWSourcePin::AppendReplay(AReplay);
  if (FResumeOperation) {
    AReplay.push_back(FResumeOperation);
  }
}

IOWNotifyOperation TALOWAudioSourcePin::GetResumeOperation() const {
  std::lock_guard<std::mutex> guard(FDataLock);
  return FResumeOperation;
}
