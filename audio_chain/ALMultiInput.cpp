/*
 * Mixes several queued audio inputs into one output stream. Each input pin forwards what it
 * receives to SinkDispatch, and the output pin forwards to SourceDispatch. CalculateRate settles
 * the output format once every input is start-ready, announces the stream downstream, and may
 * start a worker thread. Buffers that arrive go through MainTrySend to TrySend, which sends output
 * while every active input has data. GetLock guards the format and running state, the input lock
 * wraps sending from the data path, the output lock serialises TrySend, and IntStop clears the
 * running state and drops the thread handles.
 */
#include "audio_chain/ALMultiInput.h"

#include <algorithm>
#include <cmath>

#include "audio_chain/ALStreamOperations.h"
#include "audio_chain/ALThreadPriority.h"

namespace {

// Clears a flag when the scope ends, also when a downstream component throws.
class TFlagScope {
 public:
  explicit TFlagScope(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

// --- TALBasicMultiInput -------------------------------------------------------------------

TALBasicMultiInput::TALBasicMultiInput(TComponent* AOwner)
    : TLPInputOutputLockComponent(AOwner),
      FThreading(this, nullptr, GetLock()),
      FRunningAudioFormat(this, nullptr, FRunningLock) {}

TALBasicMultiInput::~TALBasicMultiInput() { ReleaseThreads(); }

// Read under GetLock because CalculateRateInt writes FCalculatedRate while CalculateRate holds the
// same lock.
double TALBasicMultiInput::GetCalculatedRate() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FCalculatedRate;
}

TObject* TALBasicMultiInput::GetMasterPump() const { return FMasterPump; }

bool TALBasicMultiInput::HasWorker() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FFilterThread != nullptr;
}

// Each pin sends its notifications to this component's SinkDispatch; the caller owns the returned
// pin.
std::unique_ptr<TALOWQueuedAudioSinkPin> TALBasicMultiInput::NewInputPin() {
  return std::make_unique<TALOWQueuedAudioSinkPin>(
      *this, [this](TOWBasicPin* ASender, TOWDataTypeID AType, TOWNotifyState AState,
                    const IOWNotifyOperation& AOperation) { return SinkDispatch(ASender, AType, AState, AOperation); });
}

// Returns a copy, so callers can walk it while pins are added or removed. The cast assumes every
// registered pin is a queued sink pin, as QueuedPinCreateFunction registers.
std::vector<TALOWQueuedAudioSinkPin*> TALBasicMultiInput::InputPinsSnapshot() const {
  std::vector<TALOWQueuedAudioSinkPin*> pins;
  for (TOWBasicPin* pin : FAllInputPins.Items()) {
    pins.push_back(static_cast<TALOWQueuedAudioSinkPin*>(pin));
  }
  return pins;
}

// The first branch whose operation type matches handles the operation; anything unmatched goes to
// the outputs. Senders that are not queued sink pins get an empty result.
TOWNotifyResult TALBasicMultiInput::SinkDispatch(TOWBasicPin* ASender, TOWDataTypeID, TOWNotifyState,
                                                 const IOWNotifyOperation& AOperation) {
  auto* pin = dynamic_cast<TALOWQueuedAudioSinkPin*>(ASender);
  if (pin == nullptr) {
    return {};
  }
  if (const auto* start = AOperation->As<TOWStartWaveOperation>()) {
    std::lock_guard<ISLLock> guard(GetLock());
    pin->SetIgnored(start->GetPaused());
    pin->StartRate(start->GetWaveFormat());
    // What another input's ended stream left was produced first: it plays first.
    pin->SetBehindTail(TailAhead(InputPinsSnapshot(), pin));
    CalculateRate();
    return {};
  }
  if (AOperation->Is<TOWActivateStreamOperation>()) {
    pin->SetIgnored(false);
    return {};
  }
  // A pump start that arrives before the output stream runs is only remembered; CalculateRate
  // sends the pump request after its StartWave.
  if (AOperation->Is<TOWStartPumpOperation>()) {
    std::lock_guard<ISLLock> guard(GetLock());
    if (FRunning) {
      return OutputsNotify(AOperation);
    }
    FPumpStarted = true;
    return {};
  }
  // With stop-on-no-streams the pin's queue is dropped, otherwise it drains. AttemptStop runs
  // after the lock is released, and stops only if no input is still running.
  if (AOperation->Is<TOWStopOperation>()) {
    {
      std::lock_guard<ISLLock> guard(GetLock());
      pin->SetIgnored(true);
      GetShouldStop();
      if (GetStopOnNoStreams()) {
        pin->StopFull();
      } else {
        pin->EndStream();  // what it queued still plays
      }
    }
    AttemptStop();
    return {};
  }
  if (AOperation->Is<TOWFileEndNoStopOperation>()) {
    {
      std::lock_guard<ISLLock> guard(GetLock());
      pin->SetIgnored(true);
      GetShouldStop();
    }
    AttemptStop();
    return {};
  }
  // Empty buffers are ignored. After queuing, sending is tried at once under the input lock.
  if (const auto* data = AOperation->As<TOWSuppliedBufferOperation>()) {
    if (!data->GetValue()) {
      return {};
    }
    // Outside every lock of this component: the queue may make the producer wait. A
    // stopped input drops the data at once.
    if (!pin->AddBuffer(TALAudioBuffer::CreateUniversal(data->GetValue()))) {
      return {};
    }
    std::lock_guard<TSLLock> guard(GetInputLock());
    MainTrySend();
    return {};
  }
  if (AOperation->Is<TOWIgnoreStreamOperation>()) {
    pin->SetIgnored(true);
    return OutputsNotify(AOperation);
  }
  // Only recalculates before the stream runs; while running, CalculateRate would only redistribute
  // sample counts.
  if (AOperation->Is<TOWSLResumeOperation>()) {
    std::lock_guard<ISLLock> guard(GetLock());
    pin->SetIgnored(false);
    if (!FRunning) {
      CalculateRate();
    }
    return {};
  }
  if (AOperation->Is<TOWSLPauseOperation>()) {
    pin->SetIgnored(true);
    return {};
  }
  // MasterPumpRequest already forwards the request downstream; with pass-through it is notified to
  // the outputs a second time.
  if (AOperation->Is<TOWPumpRequestOperation>()) {
    {
      std::lock_guard<TSLLock> guard(GetInputLock());
      MasterPumpRequest(AOperation);
    }
    if (PassTroughMasterPump()) {
      return OutputsNotify(AOperation);
    }
    return {};
  }
  return OutputsNotify(AOperation);
}

// A master pump is handled here. Every other operation fans out to each connected input, and the
// last input's result is returned. A start with no connected input sends a pump request without a
// pump downstream instead.
TOWNotifyResult TALBasicMultiInput::SourceDispatch(TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                                                   const IOWNotifyOperation& AOperation) {
  if (AOperation->Is<TOWMasterPumpOperation>()) {
    return MasterPump(AOperation);
  }
  TOWNotifyResult result;
  bool connected = false;
  for (TALOWQueuedAudioSinkPin* pin : InputPinsSnapshot()) {
    if (pin->IsConnected()) {
      connected = true;
      result = pin->Notify(AOperation);
    }
  }
  if (!connected && AOperation->Is<TOWStartOperation>()) {
    return OutputsNotify(std::make_shared<TOWPumpRequestOperation>(nullptr, ptNone, 0));
  }
  return result;
}

// Each input gets the pump at the current rate. When a master pump is known, TrySend is posted to
// a processing thread that is created once at the component's priority and kept until
// ReleaseThreads.
TOWNotifyResult TALBasicMultiInput::MasterPump(const IOWNotifyOperation& AOperation) {
  const double rate = GetCalculatedRate();
  for (TALOWQueuedAudioSinkPin* pin : InputPinsSnapshot()) {
    pin->MasterPump(AOperation, rate);
  }
  if (FMasterPump != nullptr) {
    std::lock_guard<ISLLock> guard(GetLock());
    const TSLThreadPriority priority = FThreading.GetPriority();
    if (!FMasterPumpThread) {
      FMasterPumpThread = std::make_shared<TProcessingThread>("mixer master pump", priority);
    }
    FMasterPumpThread->Post([this, priority] {
      ALRaiseCurrentThreadPriority(priority);
      TrySend();
    });
  }
  return {};
}

// Downstream may write a new pump into the request object; only a changed pump replaces
// FMasterPump, otherwise the previous one stays.
void TALBasicMultiInput::MasterPumpRequest(const IOWNotifyOperation& AOperation) {
  auto* request = AOperation->As<TOWPumpRequestOperation>();
  TObject* const pump = request->GetPump();
  // The request object itself goes on, so the sender sees what is written below.
  OutputsNotify(AOperation);
  if (request->GetPump() != pump) {
    FMasterPump = request->GetPump();
  }
}

void TALBasicMultiInput::CalculateRate() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FRunning) {
    SetSampleRates();
    return;
  }
  // Keeps FInCalculateRate set during the calculation, so format changes reported to DoChange
  // meanwhile do not start a nested CalculateRate.
  TFlagScope inCalculateRate(FInCalculateRate);
  if (!CalculateRateInt()) {
    return;
  }
  // For example, 44100.5 rounds to 44100 and 44101.5 to 44102. The negated test also catches NaN;
  // clearing FRateCalculated makes the next call recalculate.
  const double rate = std::nearbyint(FCalculatedRate);  // ties to even
  if (!(rate >= 1)) {
    FRateCalculated = false;  // nothing downstream can run at 0 Hz
    return;
  }
  // Rates above the 32-bit range are clamped to its maximum.
  FRunningAudioFormat.SetSampleRate(rate >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rate));
  if (FRunning) {
    return;
  }
  // StartWave goes downstream before FRunning is set. A remembered pump start is replayed
  // afterwards. The worker is created only when there is no master pump and threading is enabled.
  const TALWaveFormatExtensible format = FRunningAudioFormat.GetWaveFormat();
  OutputsNotify(std::make_shared<TOWStartWaveOperation>(&format, false));
  FRunning = true;
  if (FPumpStarted) {
    OutputsNotify(std::make_shared<TOWPumpRequestOperation>(nullptr, ptNone, 0));
  }
  StreamStarted();
  FPumpStarted = false;
  if (FMasterPump == nullptr && FThreading.GetEnabled() && !FFilterThread) {
    const TSLFilterThreadSettings settings = FThreading.Snapshot(this);
    FFilterThread = std::make_shared<TSLFilterThread>(settings, &GetInputLock(),
                                                      [this, priority = settings.Priority](const IOWNotifyOperation&) {
                                                        ALRaiseCurrentThreadPriority(priority);
                                                        TrySend();
                                                      });
  }
}

// Returns false, leaving FCalculatedRate at 0, while any input is not start-ready. For example,
// running inputs of 2 ch, 16 bit, 44100 Hz and 1 ch, 24 bit, 48000 Hz give 3 channels, 24 bits and
// 48000 Hz. When a preset already marked the rate calculated, the inputs are not consulted.
bool TALBasicMultiInput::CalculateRateInt() {
  UsePresetCalculateRate();
  if (!FRateCalculated) {
    FCalculatedRate = 0;
    const auto pins = InputPinsSnapshot();
    for (TALOWQueuedAudioSinkPin* pin : pins) {
      if (!pin->IsStartReady()) {
        return false;
      }
    }
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    double rate = 0;
    for (TALOWQueuedAudioSinkPin* pin : pins) {
      if (pin->IsConnected() && pin->GetRunning()) {
        const TALWaveFormatExtensible format = pin->GetWaveFormat();
        channels += format.Format.nChannels;
        bits = std::max<std::uint32_t>(bits, format.Format.wBitsPerSample);
        rate = std::max<double>(rate, format.Format.nSamplesPerSec);
      }
    }
    FRunningAudioFormat.SetCountChannels(std::max(FRunningAudioFormat.GetCountChannels(), channels));
    FRunningAudioFormat.SetBits(std::max(FRunningAudioFormat.GetBits(), bits));
    FCalculatedRate = rate;
    FRateCalculated = true;
  }
  if (!FRunning) {
    // The running stream keeps its buffer size: its clock is timed for it.
    FRunningAudioFormat.SetBufferSize(GetOutputBufferSize());
  }
  SetSampleRates();
  return true;
}

// Connected running inputs get their per-buffer sample count at the calculated rate. The others
// are marked delayed, which also keeps them out of TailAhead.
void TALBasicMultiInput::SetSampleRates() {
  if (!FRateCalculated) {
    return;
  }
  const std::uint32_t size = FRunningAudioFormat.GetBufferSize();
  for (TALOWQueuedAudioSinkPin* pin : InputPinsSnapshot()) {
    if (pin->IsConnected() && pin->GetRunning()) {
      pin->CalculateSampleCount(size, static_cast<float>(FCalculatedRate));
    } else {
      pin->SetDelayed(true);
    }
  }
}

// Zeroes the counts so that CalculateRateInt's maxima start from the inputs alone; TALMultiInput
// may then impose its preset.
void TALBasicMultiInput::UsePresetCalculateRate() {
  FRunningAudioFormat.SetCountChannels(0);
  FRunningAudioFormat.SetBits(0);
  FRunningAudioFormat.SetChannelMask(TALSpeakers{});
}

// Mid-stream, an input that is enabled or disabled gets its sample count at once; before the
// stream runs, CalculateRate sets it.
void TALBasicMultiInput::PinEnabledChanged(TALOWQueuedAudioSinkPin& APin) {
  if (FRunning) {
    APin.CalculateSampleCount(FRunningAudioFormat.GetBufferSize(), static_cast<float>(FCalculatedRate));
  }
}

// The local copy keeps the worker alive during Push even if IntStop releases FFilterThread
// meanwhile.
void TALBasicMultiInput::MainTrySend() {
  std::shared_ptr<TSLFilterThread> worker = FFilterThread;
  if (worker) {
    worker->Push(std::make_shared<TOWNotifyOperation>());
  } else {
    TrySend();
  }
}

// The output lock serialises calls from the data path, the worker and the pump thread. Each of at
// most MaxSendPasses passes first releases every waiting input once no tail is ahead. It then
// stops if any active input lacks data, or when CalculateSendOutput returns false.
void TALBasicMultiInput::TrySend() {
  std::lock_guard<TSLLock> guard(GetOutputLock());
  if (!FRunning) {
    return;  // no output stream: nothing may go downstream
  }
  const auto pins = InputPinsSnapshot();
  for (int pass = 0; pass < MaxSendPasses; ++pass) {
    // Only a waiting input asks whether a tail is still ahead: most passes have none.
    const bool waiting = std::any_of(pins.begin(), pins.end(),
                                     [](const TALOWQueuedAudioSinkPin* APin) { return APin->GetBehindTail(); });
    if (waiting && !TailAhead(pins, nullptr)) {
      for (TALOWQueuedAudioSinkPin* pin : pins) {
        pin->SetBehindTail(false);
      }
    }
    for (TALOWQueuedAudioSinkPin* pin : pins) {
      if (!pin->IsConnected() || pin->GetIgnored() || !pin->GetRunning() || pin->GetBehindTail()) {
        continue;  // an input that has not started, or waits behind a tail, takes no part
      }
      if (!pin->IsReady()) {
        return;  // an active input lacks data
      }
    }
    if (!CalculateSendOutput()) {
      return;
    }
  }
}

// An empty input list stops at once.
void TALBasicMultiInput::AttemptStop() {
  for (TALOWQueuedAudioSinkPin* pin : InputPinsSnapshot()) {
    if (pin->GetRunning()) {
      return;
    }
  }
  IntStop();
}

// A tail counts only on a pin that is connected, running, not delayed and not itself waiting.
// AExcept leaves out the pin just being started.
bool TALBasicMultiInput::TailAhead(const std::vector<TALOWQueuedAudioSinkPin*>& APins,
                                   const TALOWQueuedAudioSinkPin* AExcept) {
  // An input waiting behind a tail holds back no other: two cannot wait for each other.
  return std::any_of(APins.begin(), APins.end(), [AExcept](const TALOWQueuedAudioSinkPin* APin) {
    return APin != AExcept && !APin->GetBehindTail() && APin->IsConnected() && APin->GetRunning() &&
           !APin->GetDelayed() && APin->HoldsTail();
  });
}

// The handles are taken under GetLock, and the references dropped when the function returns.
void TALBasicMultiInput::ReleaseThreads() {
  std::shared_ptr<TSLFilterThread> worker;
  std::shared_ptr<TProcessingThread> pumpThread;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    worker = std::move(FFilterThread);
    pumpThread = std::move(FMasterPumpThread);
  }
  // Joined here, outside the locks their procedures take.
}

// Clearing these makes the next start recalculate the rate and forget the master pump.
void TALBasicMultiInput::IntStop() {
  std::lock_guard<TSLLock> stop(GetStopLock());
  {
    std::lock_guard<ISLLock> guard(GetLock());
    FRunning = false;
    FRateCalculated = false;
    FMasterPump = nullptr;
  }
  ReleaseThreads();
}

// --- TALMultiInput ------------------------------------------------------------------------

TALMultiInput::TALMultiInput(TComponent* AOwner)
    : TALBasicMultiInput(AOwner),
      FOutputPin(
          this,
          [this](TOWBasicPin* ASender, TOWDataTypeID AType, TOWNotifyState AState,
                 const IOWNotifyOperation& AOperation) { return SourceDispatch(ASender, AType, AState, AOperation); }),
      FAudioFormat(
          this, [this] { DoChange(); }, GetLock()) {}

TALMultiInput::~TALMultiInput() { ShutDown(); }

// Inputs are disconnected before the stop, and outputs after it.
void TALMultiInput::ShutDown() {
  std::lock_guard<TSLLock> stop(GetStopLock());
  for (TALOWQueuedAudioSinkPin* pin : InputPinsSnapshot()) {
    pin->Disconnect();
  }
  IntStop();
  FOutputPin.DisconnectAll();
}

// The pin is registered as an input and as a functional source of the output pin under GetLock;
// ownership goes to the caller.
std::unique_ptr<TALOWQueuedAudioSinkPin> TALMultiInput::QueuedPinCreateFunction() {
  std::lock_guard<ISLLock> guard(GetLock());
  auto pin = NewInputPin();
  AllInputPins().Add(*pin);
  FOutputPin.AddFunctionalSource(*pin);
  return pin;
}

void TALMultiInput::QueuedPinDestroyFunction(TALOWQueuedAudioSinkPin& APin) {
  std::lock_guard<ISLLock> guard(GetLock());
  FOutputPin.RemoveFunctionalSource(APin);
  AllInputPins().Remove(APin);
}

// TrySend holds the output lock for its whole run, so Stop waits for a send in progress.
void TALMultiInput::IntStop() {
  std::lock_guard<TSLLock> stop(GetStopLock());
  TALBasicMultiInput::IntStop();
  std::lock_guard<TSLLock> guard(GetOutputLock());
  FOutputPin.Stop();
}

// An enabled preset fixes the rate, channels, bits and mask, and marks the rate calculated.
void TALMultiInput::UsePresetCalculateRate() {
  TALBasicMultiInput::UsePresetCalculateRate();
  if (!FAudioFormat.GetEnabled()) {
    return;
  }
  FCalculatedRate = FAudioFormat.GetSampleRate();
  FRateCalculated = true;
  FRunningAudioFormat.SetCountChannels(FAudioFormat.GetCountChannels());
  FRunningAudioFormat.SetBits(FAudioFormat.GetBits());
  FRunningAudioFormat.SetChannelMask(FAudioFormat.GetChannelMask());
}

TOWNotifyResult TALMultiInput::OutputsNotify(const IOWNotifyOperation& AOperation) {
  return FOutputPin.Notify(AOperation);
}

// While running, CalculateRate only redistributes sample counts; inside CalculateRate the change
// is skipped.
void TALMultiInput::DoChange() {
  if (!FInCalculateRate && FRunning) {
    CalculateRate();
  }
}
