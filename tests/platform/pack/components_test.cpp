/*
 * Exercises the locking and settings layer. It covers recursive and paired locks, and a scope
 * guard that releases every held level and takes them back. It covers setters that assign under
 * the component lock and act only on a real change, and settings groups that notify their owner.
 * It also covers pumping settings, error text and reporting, the operation list and the event.
 */
#include <gtest/gtest.h>

#include "platform/pack/LPMasterPumping.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLEvent.h"
#include "platform/pack/SLOperationList.h"

// The guard remembers how many levels this thread held (2) and restores exactly that many when it
// is destroyed. This holds even though another lock and unlock happen in between.
TEST(Locks, RecursiveLockReleasesEveryLevelAndTakesThemBack) {
  TSLLock lock;
  lock.lock();
  lock.lock();
  EXPECT_EQ(lock.HeldLevels(), 2u);
  {
    TSLUnlockAll released(lock);
    EXPECT_EQ(lock.HeldLevels(), 0u);
    EXPECT_TRUE(lock.try_lock());  // free now
    lock.unlock();
  }
  EXPECT_EQ(lock.HeldLevels(), 2u);
  lock.unlock();
  lock.unlock();
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  TSLUnlockAll nothingHeld(lock);  // releasing a lock not held is harmless
}

TEST(Locks, PairedLockTakesBothAndRestoresEachLevel) {
  TSLLock input, output;
  TSLPairedLock both(input, output);
  input.lock();  // one extra level on the input side
  // The pair locks each side once, so input ends at 2 levels and output at 1. The guard must save
  // and restore each side's count separately.
  both.lock();
  EXPECT_EQ(input.HeldLevels(), 2u);
  EXPECT_EQ(output.HeldLevels(), 1u);
  {
    TSLUnlockAll released(both);
    EXPECT_EQ(input.HeldLevels(), 0u);
    EXPECT_EQ(output.HeldLevels(), 0u);
  }
  EXPECT_EQ(input.HeldLevels(), 2u);
  EXPECT_EQ(output.HeldLevels(), 1u);
  both.unlock();
  input.unlock();
  EXPECT_FALSE(both.IsHeldByCurrentThread());
}

namespace {
struct TSettingsOwner : TLPInputOutputLockComponent {
  void SetGain(double v) {
    // The action runs only when the new value differs from the stored one, and it runs with the
    // component lock still held.
    GuardedSet(FGain, v, [this] {
      ++Changes;
      HeldInAction = GetLock().IsHeldByCurrentThread();
    });
  }
  double FGain = 1.0;
  int Changes = 0;
  bool HeldInAction = false;
};

struct TGroup : TLockPersistent {
  using TLockPersistent::TLockPersistent;
  // Zero is clamped to 1 before the comparison, so SetSize(0) stores 1.
  void SetSize(unsigned v) { GuardedSet(FSize, v < 1 ? 1u : v); }
  unsigned GetSize() const { return LockedRead(FSize); }
  unsigned FSize = 1024;
};
}  // namespace

TEST(Components, GuardedSetterRunsItsActionOnlyOnAChangeUnderTheLock) {
  TSettingsOwner owner;
  owner.SetGain(1.0);
  EXPECT_EQ(owner.Changes, 0);
  owner.SetGain(0.5);
  owner.SetGain(0.5);
  EXPECT_EQ(owner.Changes, 1);
  EXPECT_TRUE(owner.HeldInAction);
  EXPECT_FALSE(owner.GetLock().IsHeldByCurrentThread());
  // The component lock of an input/output component is the pair.
  owner.GetLock().lock();
  EXPECT_TRUE(owner.GetInputLock().IsHeldByCurrentThread());
  EXPECT_TRUE(owner.GetOutputLock().IsHeldByCurrentThread());
  owner.GetLock().unlock();
}

TEST(Components, SettingsGroupNotifiesItsOwnerOncePerRealChange) {
  TSettingsOwner owner;
  int notified = 0;
  // The group notifies through the callback and is guarded by the owner's lock.
  TGroup group(
      &owner, [&] { ++notified; }, owner.GetLock());
  // 1024 equals the initial size, so it sends no notice. 0 clamps to 1 and notifies. The later 1
  // is unchanged, so there is one notice in all.
  group.SetSize(1024);
  group.SetSize(0);
  group.SetSize(1);
  EXPECT_EQ(group.GetSize(), 1u);
  EXPECT_EQ(notified, 1);

  // Plain master pumping starts disabled. The default-enabled kind has priority 10, and Assign
  // copies both the enabled state and the priority.
  TLPMasterPumping pumping(&owner, nullptr, owner.GetLock());
  TLPDefaultEnabledMasterPumping decoderPumping(&owner, nullptr, owner.GetLock());
  EXPECT_FALSE(pumping.GetEnabled());
  EXPECT_EQ(decoderPumping.GetPriority(), 10u);
  pumping.Assign(decoderPumping);
  EXPECT_TRUE(pumping.GetEnabled());
  EXPECT_EQ(pumping.GetPriority(), 10u);
}

TEST(Errors, ErrorTextCarriesTheCodeTwiceAndRaisesUnlessHandled) {
  // The text is the message, then the code as an unsigned decimal, then the code in lowercase hex
  // without leading zeros. So -1 becomes 4294967295 and ffffffff, and 11 becomes b.
  EXPECT_EQ(SLFormatError("Can't open audio device.", 4), "Can't open audio device. - 4 - 4");
  EXPECT_EQ(SLFormatError("x", -1), "x - 4294967295 - ffffffff");
  EXPECT_EQ(SLFormatError("x", 255), "x - 255 - ff");
  // With no handler, SLReportError throws ESLException carrying the formatted text.
  try {
    SLReportError(nullptr, nullptr, "Can't pause audio device.", 11);
    FAIL();
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "Can't pause audio device. - 11 - b");
  }
  int calls = 0;
  TSLErrorEvent handler = [&](TObject*, const std::string& text, int code, bool& handled) {
    ++calls;
    EXPECT_EQ(text, "t");
    EXPECT_EQ(code, 3);
    handled = true;
  };
  EXPECT_NO_THROW(SLReportError(handler, nullptr, "t", 3));
  // A handler that leaves handled false still lets the exception through. Both handlers run once,
  // and only the first suppresses the error.
  TSLErrorEvent unhandled = [&](TObject*, const std::string&, int, bool&) { ++calls; };
  EXPECT_THROW(SLReportError(unhandled, nullptr, "t", 3), ESLException);
  EXPECT_EQ(calls, 2);
  // A warning doesn't throw, even with no handler.
  EXPECT_NO_THROW(SLReportWarning(nullptr, nullptr, "Can't get device capabilities.", 2));
}

TEST(OperationList, KeepsOrderWithPutBackAtTheHead) {
  TSLOperationList list;
  auto a = std::make_shared<TOWStopOperation>();
  auto b = std::make_shared<TOWSLPauseOperation>();
  auto c = std::make_shared<TOWSLResumeOperation>();
  list.PushBack(a);
  list.PushBack(b);
  // PushFront puts the item ahead of everything queued, so pops return c, then a. Popping an empty
  // list returns nullptr rather than throwing.
  list.PushFront(c);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.PopFront(), c);
  EXPECT_EQ(list.PopFront(), a);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.PopFront(), nullptr);
}

namespace {
struct TBand : TLockCollectionItem {
  void SetGain(double v) {
    GuardedSet(FGain, v, [this] { ++Changes; });
  }
  double FGain = 1.0;
  int Changes = 0;
};
}  // namespace

TEST(Components, CollectionItemAndDisabledGroupGuardTheirSettings) {
  TBand band;
  band.SetGain(1.0);
  band.SetGain(2.0);
  EXPECT_EQ(band.Changes, 1);
  TSLLock lock;
  int notified = 0;
  TDisabledPersistent segment(
      nullptr, [&] { ++notified; }, lock);
  // TDisabledPersistent starts disabled. Enabling it twice notifies once, because the second call
  // changes nothing.
  EXPECT_FALSE(segment.GetEnabled());
  segment.SetEnabled(true);
  segment.SetEnabled(true);
  EXPECT_EQ(notified, 1);
}

TEST(Event, ManualResetStaysSetAutoResetServesOneWait) {
  TSLEvent manual;
  // WaitFor(0) polls without blocking. A manual-reset event stays set across waits until Reset.
  EXPECT_FALSE(manual.WaitFor(0));
  manual.Set();
  EXPECT_TRUE(manual.WaitFor(0));
  EXPECT_TRUE(manual.WaitFor());
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());
  // Built with (false, true), the event starts signalled and a single wait consumes it, so the
  // second zero-timeout wait fails.
  TSLEvent automatic(false, true);
  EXPECT_TRUE(automatic.WaitFor(0));
  EXPECT_FALSE(automatic.WaitFor(0));
}
