/*
 * Checks that string pins connect only to other string pins and hand their sink the text with its
 * begin and end times. It also checks that a graph source pin sends a change message on each call
 * and a stop on Stop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pack/OWGraphPins.h"
#include "platform/pack/SLStringPins.h"

namespace {

TEST(StringPins, CarryTimedTextAndConnectOnlyToStringPins) {
  TSLOWStringSourcePin source(nullptr, {});
  std::vector<std::string> texts;
  std::vector<std::int64_t> times;
  TSLOWStringSinkPin sink(nullptr, [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& op) {
    // As returns null for the untimed string operation, so only timed text is recorded.
    if (const auto* s = op->As<TOWSLTimeSuppliedStringOperation>()) {
      texts.push_back(s->GetValue());
      times.push_back(s->GetBegin());
      times.push_back(s->GetEnd());
    }
    return TOWNotifyResult{};
  });
  TOWMLGraphSinkPin other(nullptr, {});
  // A graph sink has a different data type, so the connection is refused.
  EXPECT_FALSE(source.Connect(other));
  ASSERT_TRUE(source.Connect(sink));
  source.Notify(std::make_shared<TOWSLTimeSuppliedStringOperation>("first line", 10, 20));
  source.Notify(std::make_shared<TOWSLStringOperation>("untimed"));
  EXPECT_EQ(texts, (std::vector<std::string>{"first line"}));
  EXPECT_EQ(times, (std::vector<std::int64_t>{10, 20}));
}

TEST(GraphPins, AnnounceChangesAndStops) {
  TOWMLGraphSourcePin source(nullptr);
  int changes = 0, stops = 0;
  TOWMLGraphSinkPin view(nullptr, [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& op) {
    // Is yields a bool, which adds as 0 or 1.
    changes += op->Is<TOWMLGraphChangeOperation>();
    stops += op->Is<TOWStopOperation>();
    return TOWNotifyResult{};
  });
  ASSERT_TRUE(source.Connect(view));
  source.GraphChanged();
  source.GraphChanged();
  source.Stop();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(stops, 1);
}

}  // namespace
