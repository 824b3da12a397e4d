// Master-pumping settings: whether a component that can pace a stream may claim the pump,
// and with what priority. TLPDefaultEnabledMasterPumping starts enabled with priority 10.
// Assigned by copy (Assign), like the other settings groups.
#pragma once

#include <cstdint>

#include "platform/pack/SLComponents.h"

class TLPMasterPumping : public TLockPersistent {
 public:
  TLPMasterPumping(TObject* AOwnerProperty, std::function<void()> AOnChange, ISLLock& ALock, bool AEnabled = false,
                   std::uint32_t APriority = 0)
      : TLockPersistent(AOwnerProperty, std::move(AOnChange), ALock), FEnabled(AEnabled), FPriority(APriority) {}

  bool GetEnabled() const { return LockedRead(FEnabled); }
  void SetEnabled(bool AValue) { GuardedSet(FEnabled, AValue); }
  std::uint32_t GetPriority() const { return LockedRead(FPriority); }
  void SetPriority(std::uint32_t AValue) { GuardedSet(FPriority, AValue); }

  void Assign(const TLPMasterPumping& ASource) {
    SetEnabled(ASource.GetEnabled());
    SetPriority(ASource.GetPriority());
  }

 private:
  bool FEnabled;
  std::uint32_t FPriority;
};

class TLPDefaultEnabledMasterPumping : public TLPMasterPumping {
 public:
  TLPDefaultEnabledMasterPumping(TObject* AOwnerProperty, std::function<void()> AOnChange, ISLLock& ALock)
      : TLPMasterPumping(AOwnerProperty, std::move(AOnChange), ALock, true, 10) {}
};
