/*
 * Checks notify operations: identifiers drawn from a shared counter, type tests that match a class
 * and its ancestors, and pump requests that a receiver claims in place.
 */
#include <gtest/gtest.h>

#include "platform/pack/OWOperations.h"
#include "platform/pack/SLComponents.h"

TEST(Operations, IdentifiersComeFromOneIncreasingCounter) {
  auto a = std::make_shared<TOWStopOperation>();
  auto b = std::make_shared<TOWSLResumeOperation>();
  auto c = std::make_shared<TOWMasterPumpOperation>(nullptr);
  // Operations of different classes draw from the same counter, so consecutive creations on one
  // thread differ by one.
  EXPECT_EQ(b->GetOperationID(), a->GetOperationID() + 1);
  EXPECT_EQ(c->GetOperationID(), b->GetOperationID() + 1);
  EXPECT_EQ(OWLastOperationID(), c->GetOperationID());
}

TEST(Operations, IsMatchesTheClassAndItsAncestors) {
  IOWNotifyOperation endStop = std::make_shared<TOWEndStopOperation>();
  IOWNotifyOperation rateStart = std::make_shared<TOWStartSampleRateOperation>(44100.0);
  IOWNotifyOperation stop = std::make_shared<TOWStopOperation>();
  EXPECT_TRUE(endStop->Is<TOWStopOperation>());
  EXPECT_TRUE(endStop->Is<TOWEndStopOperation>());
  EXPECT_FALSE(stop->Is<TOWEndStopOperation>());
  EXPECT_TRUE(rateStart->Is<TOWStartOperation>());
  EXPECT_TRUE(rateStart->Is<TOWStartRateOperation>());
  EXPECT_FALSE(rateStart->Is<TOWStopOperation>());
  // As downcasts to the named class, so the rate can be read through either the base type or the
  // concrete type.
  EXPECT_DOUBLE_EQ(rateStart->As<TOWStartRateOperation>()->GetRate(), 44100.0);
  EXPECT_DOUBLE_EQ(rateStart->As<TOWStartSampleRateOperation>()->GetSampleRate(), 44100.0);
}

TEST(Operations, PumpRequestIsClaimedInPlace) {
  TObject source, claimer;
  TOWPumpRequestOperation request(&source, ptMaster, 5);
  EXPECT_EQ(request.GetPump(), &source);
  EXPECT_DOUBLE_EQ(request.GetDesiredRate(), 1.0);
  // Claim replaces the pump, sets the type to ptHardware whatever it was, and takes the new
  // priority.
  request.Claim(&claimer, 10);
  EXPECT_EQ(request.GetPump(), &claimer);
  EXPECT_EQ(request.GetPumpType(), ptHardware);
  EXPECT_EQ(request.GetPumpPriority(), 10u);
  EXPECT_LT(ptNone, ptSlave);
  EXPECT_LT(ptSlave, ptMaster);
  EXPECT_LT(ptMaster, ptHardware);
}
