// An audio gate between a player and a mixer input.
//
// While Enabled (open) the stream passes; while closed data is dropped and a start of stream
// is remembered (format in AudioFormat) and replayed, followed by a resume, when the gate
// opens again. Stops, start pumps and pump requests always pass (the pump request object
// itself, so the sender sees the claim); pause, resume, flush and the other messages never
// do. Messages from downstream pass straight upstream, open or closed.
//
// Locks: messages from upstream and SetEnabled (with its replay) run under the component
// lock and send downstream while holding it, except data, which is handed on with the lock
// released (a producer may wait on a full queue below, and closing the gate must not wait for
// it; a buffer already past the gate when it closes still arrives). Messages from downstream
// go upstream without it, so a master pump can never wait for a producer that holds its own
// lock.
#pragma once

#include "audio_chain/ALAudioFormat.h"
#include "audio_chain/ALAudioPins.h"
#include "platform/pack/SLComponents.h"

class TALSwitch : public TLockComponent {
 public:
  explicit TALSwitch(TComponent* AOwner = nullptr);
  ~TALSwitch() override;

  TALOWAudioSinkPin& GetInputPin() { return FInputPin; }
  TALOWAudioSourcePin& GetOutputPin() { return FOutputPin; }
  // The format of the last start of stream received.
  const TALAudioFormatBasic& GetAudioFormat() const { return FAudioFormat; }

  bool GetEnabled() const { return LockedRead(FEnabled); }
  void SetEnabled(bool AValue);
  bool GetResetOnEnable() const { return LockedRead(FResetOnEnable); }
  void SetResetOnEnable(bool AValue) { GuardedSet(FResetOnEnable, AValue); }

 protected:
  virtual TOWNotifyResult SinkDispatch(TOWBasicPin* ASender, TOWDataTypeID ADataTypeID, TOWNotifyState AState,
                                       const IOWNotifyOperation& AOperation);

 private:
  void EnabledChanged();

  TALOWAudioSinkPin FInputPin;
  TALOWAudioSourcePin FOutputPin;
  TALAudioFormatBasic FAudioFormat;
  bool FEnabled = true;
  bool FResetOnEnable = false;
  bool FStartOperationIsCached = false;
  TOWDataTypeID FDataTypeID = &IOWALAudioStream;
};
