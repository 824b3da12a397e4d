/*
 * Tests source and sink pins built from the TScriptedSource and TRecordingSink fixtures. A send
 * reaches each connected sink in turn on the caller's thread, and results come back to the sender.
 * A sink can send back upstream through the same link. The tests also cover replaying the last
 * start to a late sink, single-source sinks and data-type checks. They cover pin loops caught by a
 * depth limit, functional dependency between pins, and the clock, value and buffer helpers.
 */
#include <gtest/gtest.h>

#include "PinFixtures.h"
#include "platform/pack/OWClockPins.h"
#include "platform/pack/OWValuePins.h"
#include "platform/pack/SLBuffers.h"
#include "platform/pack/SLErrors.h"

TEST(Pins, DeliversToEverySinkInOrderOnTheCallersThreadAndCombinesResults) {
  TScriptedSource source;
  TRecordingSink a, b;
  std::vector<char> order;
  a.OnMessage = [&](const IOWNotifyOperation&) { order.push_back('a'); };
  b.OnMessage = [&](const IOWNotifyOperation&) { order.push_back('b'); };
  b.Result.Flags = TOWNotifyResult::Handled;
  ASSERT_TRUE(source.Pin.Connect(a.Pin));
  // Connecting from either end gives the same link, and sinks receive messages in connection
  // order.
  ASSERT_TRUE(b.Pin.Connect(source.Pin));
  auto op = source.Send<TOWSLPauseOperation>();
  EXPECT_EQ(order, (std::vector<char>{'a', 'b'}));
  EXPECT_EQ(a.Records.at(0).Operation, op);
  // b marks the result Handled, and that flag reaches the sender's result.
  EXPECT_EQ(source.LastResult.Flags, TOWNotifyResult::Handled);
}

TEST(Pins, MessagesToAnUnconnectedPinAreDropped) {
  TScriptedSource source;
  TRecordingSink sink;
  // With no link, a notify returns an empty result in either direction.
  EXPECT_TRUE(source.Pin.Notify(std::make_shared<TOWSLPauseOperation>()).IsEmpty());
  EXPECT_TRUE(sink.Pin.Notify(std::make_shared<TOWQueryStreamOperation>()).IsEmpty());
  EXPECT_TRUE(source.Upstream.empty());
}

TEST(Pins, QueryIsAnsweredThroughTheSamePinsBeforeTheSendReturns) {
  TScriptedSource source;
  TRecordingSink sink;
  sink.Pin.Connect(source.Pin);
  source.OnUpstream = [&](const IOWNotifyOperation& op) {
    if (op->Is<TOWQueryStreamOperation>()) {
      // The source answers inside the upstream handler, so the reply is recorded before the sink's
      // Notify returns.
      source.Pin.Notify(std::make_shared<TOWIgnoreStreamOperation>());
    }
  };
  sink.Pin.Notify(std::make_shared<TOWQueryStreamOperation>());
  ASSERT_EQ(sink.Records.size(), 1u);
  EXPECT_TRUE(sink.Records[0].Operation->Is<TOWIgnoreStreamOperation>());
}

TEST(Pins, PumpClaimWrittenBelowIsSeenBySender) {
  TScriptedSource source;
  TRecordingSink sink;
  TObject claimer;
  source.Pin.Connect(sink.Pin);
  sink.OnMessage = [&](const IOWNotifyOperation& op) {
    if (auto* request = op->As<TOWPumpRequestOperation>()) {
      // The sink claims the request object itself, so the sender sees the claim through its own
      // pointer after Send returns.
      request->Claim(&claimer, 7);
    }
  };
  auto request = source.Send<TOWPumpRequestOperation>(&source, ptSlave, 0u);
  EXPECT_EQ(request->GetPump(), &claimer);
  EXPECT_EQ(request->GetPumpType(), ptHardware);
}

TEST(Pins, LateSinkGetsTheLastStartButNothingAfterAStop) {
  TScriptedSource source;
  TRecordingSink early;
  source.Pin.Connect(early.Pin);
  source.Send<TOWStartSampleRateOperation>(8000.0);
  auto second = source.Send<TOWStartSampleRateOperation>(44100.0);
  TRecordingSink late;
  // Connecting replays only the most recent start, flagged as a new link, and only to the
  // newcomer.
  source.Pin.Connect(late.Pin);
  ASSERT_EQ(late.Records.size(), 1u);
  EXPECT_EQ(late.Records[0].Operation, second);
  EXPECT_TRUE(late.Records[0].NewLink);
  EXPECT_EQ(early.Records.size(), 2u);  // the replay goes to the new sink alone

  // EndStop forgets the start, so a sink connected afterwards gets nothing.
  source.Pin.EndStop();
  TRecordingSink afterStop;
  source.Pin.Connect(afterStop.Pin);
  EXPECT_TRUE(afterStop.Records.empty());
  EXPECT_EQ(source.Pin.GetStartOperation(), nullptr);
}

TEST(Pins, SinkHasOneSourceAndDataTypesMustMatch) {
  TScriptedSource first, second;
  TRecordingSink sink;
  TRecordingSink other(&IOWClockStream);
  ASSERT_TRUE(sink.Pin.Connect(first.Pin));
  // A sink holds one source, so connecting it to a second source drops the link to the first.
  ASSERT_TRUE(sink.Pin.Connect(second.Pin));
  EXPECT_FALSE(first.Pin.IsConnected());
  EXPECT_EQ(sink.Pin.GetSourcePin(), &second.Pin);
  // A clock-stream sink doesn't match this source's data type.
  EXPECT_FALSE(first.Pin.Connect(other.Pin));
  second.Pin.Disconnect(sink.Pin);
  EXPECT_FALSE(sink.Pin.IsConnected());
}

TEST(Pins, DestroyedSinkLeavesTheSource) {
  TScriptedSource source;
  {
    TRecordingSink sink;
    source.Pin.Connect(sink.Pin);
    EXPECT_EQ(source.Pin.SinkCount(), 1u);
  }
  EXPECT_EQ(source.Pin.SinkCount(), 0u);
  // After the sink's destruction, sending finds no sink to reach.
  source.Send<TOWStopOperation>();
}

namespace {
// Passes everything from its input to its output, like a filter.
struct TRelay : TObject {
  TRelay()
      : In(this, &IOWStream,
           [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& op) {
             ++Seen;
             return Out.Notify(op);
           }),
        Out(this, &IOWStream, {}) {
    // This declares that Out's data comes from In, which is the link DependsOn follows.
    Out.AddFunctionalSource(In);
  }
  int Seen = 0;
  TSLOWSinkPin In;
  TSLOWSourcePin Out;
};
}  // namespace

TEST(Pins, ALoopRaisesTheDepthErrorWithItsText) {
  TRelay a, b;
  a.Out.Connect(b.In);
  b.Out.Connect(a.In);
  try {
    a.Out.Notify(std::make_shared<TOWSLPauseOperation>());
    FAIL() << "no error";
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "The pin depends on itself. Please protect with functional dependency.");
  }
  // Each relay forwards into the other until the depth limit. b has seen exactly OWMaxPinDepth
  // messages when the error is thrown.
  EXPECT_EQ(b.Seen, OWMaxPinDepth);
  EXPECT_TRUE(a.Out.DependsOn(b.Out));
  // Through the loop, a.Out depends on itself.
  EXPECT_TRUE(a.Out.DependsOn(a.Out));
}

TEST(Pins, FunctionalDependencyFollowsTheDataPath) {
  TScriptedSource source;
  TRelay first, second;
  TRecordingSink sink;
  source.Pin.Connect(first.In);
  first.Out.Connect(second.In);
  second.Out.Connect(sink.Pin);
  EXPECT_TRUE(second.Out.DependsOn(source.Pin));
  EXPECT_TRUE(second.Out.DependsOn(first.In));
  // Dependency runs only upstream along the data path. Without a loop, a pin doesn't depend on
  // itself.
  EXPECT_FALSE(first.Out.DependsOn(second.Out));
  EXPECT_FALSE(second.Out.DependsOn(second.Out));
}

TEST(Pins, ClockAndValuePins) {
  TObject owner;
  TOWClockSourcePin clockOut(&owner);
  std::vector<std::int32_t> ticks;
  int others = 0;
  TOWClockMultiSinkPin clockIn(
      &owner,
      [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation&) {
        ++others;
        return TOWNotifyResult{};
      },
      [&](std::int32_t samples) { ticks.push_back(samples); });
  ASSERT_TRUE(clockOut.Connect(clockIn));
  clockOut.SendClock(2048);
  // The clock operation goes to the tick callback, and the other message goes to the general
  // handler.
  clockOut.Notify(std::make_shared<TOWClockNeededOperation>(true));
  EXPECT_EQ(ticks, std::vector<std::int32_t>{2048});
  EXPECT_EQ(others, 1);
  // A message sent upstream from this sink returns an empty result.
  EXPECT_TRUE(clockIn.Notify(std::make_shared<TOWClockNeededOperation>(true)).IsEmpty());

  TOWRealValueWithRangeSourcePin valueOut(&owner);
  double value = -1, lo = -1, hi = -1;
  TOWRealValueSinkPin valueIn(&owner, [&](double v, double l, double h) {
    value = v;
    lo = l;
    hi = h;
  });
  valueOut.Connect(valueIn);
  // The value reads 0 before any submit. Submit stores the value and passes value, low and high to
  // the sink.
  EXPECT_EQ(valueOut.GetValue(), 0.0);
  valueOut.Submit(120.5, 0, 32767);
  EXPECT_EQ(valueOut.GetValue(), 120.5);
  EXPECT_EQ(value, 120.5);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 32767);
}

TEST(Pins, SubmitBufferCarriesTheBufferAndItsSize) {
  TScriptedSource source;
  TRecordingSink sink;
  source.Pin.Connect(sink.Pin);
  auto block = std::make_shared<TSLGenericBuffer>(96);
  source.Pin.SubmitBuffer(block);
  source.Pin.Stop();
  source.Pin.FileEndNoStop();
  ASSERT_EQ(sink.Records.size(), 3u);
  const auto* data = sink.Records[0].Operation->As<TOWSuppliedBufferOperation>();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetValue(), block);
  // The sample count equals the size given to the buffer, 96.
  EXPECT_EQ(data->GetSamples(), 96);
  EXPECT_TRUE(sink.Records[1].Operation->Is<TOWStopOperation>());
  EXPECT_TRUE(sink.Records[2].Operation->Is<TOWFileEndNoStopOperation>());
}
