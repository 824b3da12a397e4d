// Components, lockable components and guarded settings.
//
// TLockComponent has one component lock (GetLock(), recursive) and a stop lock
// (GetStopLock()), taken in the order stop lock, then component lock (see SLLocks.h).
// TLPInputOutputLockComponent adds an input and an output lock; its component lock is the
// paired lock over them (input first), so taking the component lock takes both.
//
// Settings are written with GuardedSet(field, value, action): under the component lock the
// value is stored only when it differs, and the change action runs (still under the lock)
// only then. Settings groups derive from TLockPersistent: they share the owner's lock and
// call the owner's change procedure after every real change.
//
//   void TMyFilter::SetEnabled(bool v) { GuardedSet(FEnabled, v, [this] { EnabledChanged(); }); }
//
// A TLockComponent drops its queued main-thread procedures when it is destroyed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/pack/SLLocks.h"

class TObject {
 public:
  virtual ~TObject() = default;
};

// A component with an owner (not owned through it: members are owned by RAII) and a name.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {}
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* GetOwner() const { return FOwner; }
  const std::string& GetName() const { return FName; }
  void SetName(std::string AName) { FName = std::move(AName); }

 private:
  TComponent* FOwner;
  std::string FName;
};

// Stores AValue into AField under ALock when it differs; then runs AOnChange under the lock.
// Returns whether the value changed.
template <class T, class U, class A>
bool SLGuardedSet(ISLLock& ALock, T& AField, U&& AValue, A&& AOnChange) {
  std::lock_guard<ISLLock> guard(ALock);
  if (AField == AValue) {
    return false;
  }
  AField = std::forward<U>(AValue);
  AOnChange();
  return true;
}

template <class T, class U>
bool SLGuardedSet(ISLLock& ALock, T& AField, U&& AValue) {
  return SLGuardedSet(ALock, AField, std::forward<U>(AValue), [] {});
}

// For values without equality (event handlers): stored under the lock, no change action.
template <class T, class U>
void SLLockedStore(ISLLock& ALock, T& AField, U&& AValue) {
  std::lock_guard<ISLLock> guard(ALock);
  AField = std::forward<U>(AValue);
}

template <class T>
T SLLockedRead(ISLLock& ALock, const T& AField) {
  std::lock_guard<ISLLock> guard(ALock);
  return AField;
}

class TLockComponent : public TComponent {
 public:
  explicit TLockComponent(TComponent* AOwner = nullptr) : TComponent(AOwner), FLock(&FOwnLock) {}
  ~TLockComponent() override;

  // The component's write lock (read sections use the same lock).
  ISLLock& GetLock() const { return *FLock; }
  TSLLock& GetStopLock() const { return FStopLock; }

  // The start hook: the constructor calls it with false (nothing may start yet), the owner
  // with true once the component's stored settings are loaded.
  virtual void CreateStart(bool ALoaded) { (void)ALoaded; }

 protected:
  // Makes ALock the component lock (a paired lock, say); ALock must outlive the component.
  void ReplaceLock(ISLLock& ALock) { FLock = &ALock; }

  template <class T, class U, class A>
  bool GuardedSet(T& AField, U&& AValue, A&& AOnChange) {
    return SLGuardedSet(*FLock, AField, std::forward<U>(AValue), std::forward<A>(AOnChange));
  }
  template <class T, class U>
  bool GuardedSet(T& AField, U&& AValue) {
    return SLGuardedSet(*FLock, AField, std::forward<U>(AValue));
  }
  template <class T>
  T LockedRead(const T& AField) const {
    return SLLockedRead(*FLock, AField);
  }

 private:
  mutable TSLLock FOwnLock;
  mutable TSLLock FStopLock;
  ISLLock* FLock;
};

class TLPInputOutputLockComponent : public TLockComponent {
 public:
  explicit TLPInputOutputLockComponent(TComponent* AOwner = nullptr)
      : TLockComponent(AOwner), FPairedLock(FInputLock, FOutputLock) {
    ReplaceLock(FPairedLock);
  }

  TSLLock& GetInputLock() const { return FInputLock; }
  TSLLock& GetOutputLock() const { return FOutputLock; }

 private:
  mutable TSLLock FInputLock;
  mutable TSLLock FOutputLock;
  mutable TSLPairedLock FPairedLock;
};

// A settings group inside its owner: shares the owner's lock and reports each real change.
class TLockPersistent : public TObject {
 public:
  TLockPersistent(TObject* AOwnerProperty, std::function<void()> AOnChange, ISLLock& ALock)
      : FOwnerProperty(AOwnerProperty), FOnChange(std::move(AOnChange)), FLock(&ALock) {}

  ISLLock& GetLock() const { return *FLock; }
  TObject* GetOwnerProperty() const { return FOwnerProperty; }

 protected:
  // Stores under the lock on a change, runs AAction, then the owner's change procedure.
  template <class T, class U, class A>
  bool GuardedSet(T& AField, U&& AValue, A&& AAction) {
    return SLGuardedSet(*FLock, AField, std::forward<U>(AValue), [&] {
      AAction();
      DoChange();
    });
  }
  template <class T, class U>
  bool GuardedSet(T& AField, U&& AValue) {
    return GuardedSet(AField, std::forward<U>(AValue), [] {});
  }
  template <class T>
  T LockedRead(const T& AField) const {
    return SLLockedRead(*FLock, AField);
  }
  void DoChange() {
    if (FOnChange) {
      FOnChange();
    }
  }

 private:
  TObject* FOwnerProperty;
  std::function<void()> FOnChange;
  ISLLock* FLock;
};

// A settings group that is off until enabled (Enabled, default False), on its owner's lock.
class TDisabledPersistent : public TLockPersistent {
 public:
  using TLockPersistent::TLockPersistent;
  bool GetEnabled() const { return LockedRead(FEnabled); }
  void SetEnabled(bool AValue) { GuardedSet(FEnabled, AValue); }

 private:
  bool FEnabled = false;
};

// An optional setting: with UseCurrent (the default) the controlled object keeps its own value.
class TLPOptionalSettingProperty : public TLockPersistent {
 public:
  using TLockPersistent::TLockPersistent;
  bool GetUseCurrent() const { return LockedRead(FUseCurrent); }
  void SetUseCurrent(bool AValue) { GuardedSet(FUseCurrent, AValue); }

 private:
  bool FUseCurrent = true;
};

// An item of a component's collection (a mixer channel, an equalizer band) with its own
// lock and stop lock; its lock comes after its owner's component lock in the lock order.
class TLockCollectionItem : public TObject {
 public:
  explicit TLockCollectionItem(TObject* AOwner = nullptr) : FOwner(AOwner) {}
  TLockCollectionItem(const TLockCollectionItem&) = delete;
  TLockCollectionItem& operator=(const TLockCollectionItem&) = delete;

  TObject* GetOwner() const { return FOwner; }
  TSLLock& GetLock() const { return FLock; }
  TSLLock& GetStopLock() const { return FStopLock; }

 protected:
  template <class T, class U, class A>
  bool GuardedSet(T& AField, U&& AValue, A&& AOnChange) {
    return SLGuardedSet(FLock, AField, std::forward<U>(AValue), std::forward<A>(AOnChange));
  }
  template <class T, class U>
  bool GuardedSet(T& AField, U&& AValue) {
    return SLGuardedSet(FLock, AField, std::forward<U>(AValue));
  }
  template <class T>
  T LockedRead(const T& AField) const {
    return SLLockedRead(FLock, AField);
  }

 private:
  TObject* FOwner;
  mutable TSLLock FLock;
  mutable TSLLock FStopLock;
};
