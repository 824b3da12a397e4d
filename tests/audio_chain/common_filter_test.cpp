/*
 * Drives TALCommonFilter wired between a scripted source and a recording sink, sending starts,
 * buffers, stops and other operations and then inspecting what arrives downstream or upstream. The
 * tests cover time stamping, pass-through when disabled or for non-audio messages, zero-rate
 * errors, upstream routing, pump claims, separated output, and processing on a worker thread.
 * Small subclasses override PumpRequest, NeedsOutput and FilterInternalOperation to watch those
 * hooks, and each test builds its own chain before sending anything.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ALPinFixtures.h"
#include "audio_chain/ALCommonFilter.h"
#include "platform/pack/SLErrors.h"

namespace {
// The constructor wires source → filter → sink, so every TEST_F starts with the chain already
// connected.
struct CommonFilter : ::testing::Test {
  CommonFilter() {
    source.Pin.Connect(filter.GetInputPin());
    filter.GetOutputPin().Connect(sink.Pin);
  }
  // Gives the begin and end stamp of each buffer the sink received, in the order they arrived.
  std::vector<std::pair<std::int64_t, std::int64_t>> Stamps() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> stamps;
    for (const auto& b : sink.Buffers()) {
      stamps.emplace_back(b->GetTimeStamp().GetBegin(), b->GetTimeStamp().GetEnd());
    }
    return stamps;
  }
  TALScriptedSource source;
  TALCommonFilter filter;
  TALRecordingSink sink;
  const TALWaveFormatExtensible format = ALTestFormat(44100);
};
}  // namespace

TEST_F(CommonFilter, UnstampedBuffersAreStampedWithExactRunningTime) {
  source.Start(format);
  source.SubmitFrames(format, 2048);
  source.SubmitFrames(format, 2048);
  using P = std::pair<std::int64_t, std::int64_t>;
  // 2048 frames at 44100 Hz are 2048 / 44100 s, which is 464399 in units of 100 ns (truncated from
  // 464399.09). The second buffer begins where the first ended, and its end is 4096 frames, or
  // 928798.
  EXPECT_EQ(Stamps(), (std::vector<P>{{0, 464399}, {464399, 928798}}));
  EXPECT_TRUE(sink.Buffers()[0]->GetTimeStamp().GetAvailable());
  EXPECT_EQ(filter.GetWaveFormat().Format.nSamplesPerSec, 44100u);
}

TEST_F(CommonFilter, PreStampedBufferKeepsItsStampAndTheNextBeginsAtItsEnd) {
  source.Start(format);
  auto stamped = source.Buffer(format, 441);
  stamped->GetTimeStamp().SetAvailable(true);
  stamped->GetTimeStamp().SetBegin(5000000);
  stamped->GetTimeStamp().SetEnd(5100000);
  source.Pin.SubmitBuffer(stamped);
  source.SubmitFrames(format, 441);
  using P = std::pair<std::int64_t, std::int64_t>;
  // The pre-stamped 441 frames keep 5000000..5100000. The next unstamped 441 frames (0.01 s, so
  // 100000) start at that end rather than at the running frame count.
  EXPECT_EQ(Stamps(), (std::vector<P>{{5000000, 5100000}, {5100000, 5200000}}));
}

TEST_F(CommonFilter, StopResetsTheRunningTimeAndPassesOn) {
  source.Start(format);
  source.SubmitFrames(format, 2048);
  source.Send<TOWEndStopOperation>();
  source.Start(format);
  source.SubmitFrames(format, 2048);
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1);
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 2);
  // After the end-stop and a fresh start, the running time starts from zero again.
  EXPECT_EQ(Stamps().back().first, 0);
}

TEST_F(CommonFilter, DisabledFilterPassesTheSameBlockAndStillStarts) {
  filter.SetEnabled(false);
  source.Start(ALTestFormat(22050, 1));
  // The stream was started as 22050 Hz mono but the frames come in the 44100 format. The disabled
  // filter still forwards the very same data block and keeps the start's format.
  auto buffer = source.SubmitFrames(format, 64);
  ASSERT_EQ(sink.Buffers().size(), 1u);
  auto* out = dynamic_cast<TALAudioBuffer*>(sink.Buffers()[0].get());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetBuffer(), buffer->GetBuffer());
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 1);
  EXPECT_EQ(filter.GetWaveFormat().Format.nSamplesPerSec, 22050u);
}

TEST_F(CommonFilter, OtherMessagesPassUnchangedAndARateOnlyStartDoesNotStart) {
  // A rate-only start with rate 0.0 goes through untouched and does not put the filter into the
  // running state.
  auto rateStart = source.Send<TOWStartSampleRateOperation>(0.0);
  auto pause = source.Send<TOWSLPauseOperation>();
  auto flush = source.Send<TOWFlushStreamOperation>();
  TObject player;
  auto pump = source.Send<TOWStartPumpOperation>(&player);
  // The sink receives the same operation objects, compared by pointer, in the order they were
  // sent.
  ASSERT_EQ(sink.Messages.size(), 4u);
  EXPECT_EQ(sink.Messages[0], rateStart);
  EXPECT_EQ(sink.Messages[1], pause);
  EXPECT_EQ(sink.Messages[2], flush);
  EXPECT_EQ(sink.Messages[3], pump);
  EXPECT_FALSE(filter.IsRunning());
}

TEST_F(CommonFilter, ZeroRateStreamIsAnErrorNotATrap) {
  // A start at rate 0 throws and reaches nothing. A buffer in a zero-rate format throws as well,
  // even though the stream itself was started at 44100 Hz.
  EXPECT_THROW(source.Start(ALTestFormat(0)), ESLException);
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 0);
  EXPECT_FALSE(filter.IsRunning());
  source.Start(format);
  EXPECT_THROW(source.SubmitFrames(ALTestFormat(0), 16), ESLException);
  EXPECT_TRUE(sink.Buffers().empty());
}

TEST_F(CommonFilter, MasterPumpAndOtherMessagesFromDownstreamGoUpstream) {
  TObject master;
  // Messages the sink sends into the filter's output pin all end up in the source's upstream list,
  // and none of them comes back down.
  sink.Pin.MasterPump(&master);
  sink.Pin.Notify(std::make_shared<TOWQueryStreamOperation>());
  ASSERT_EQ(source.Upstream.size(), 2u);
  EXPECT_TRUE(source.Upstream[0]->Is<TOWMasterPumpOperation>());
  EXPECT_TRUE(source.Upstream[1]->Is<TOWQueryStreamOperation>());
  EXPECT_TRUE(sink.Messages.empty());
}

TEST(CommonFilterAlone, QueryWithNothingUpstreamIsAnsweredByIgnoreBeforeTheSendReturns) {
  TALCommonFilter filter;
  TALRecordingSink sink;
  filter.GetOutputPin().Connect(sink.Pin);
  // With nothing connected to the input, the query is answered with TOWIgnoreStreamOperation
  // before Notify returns.
  sink.Pin.Notify(std::make_shared<TOWQueryStreamOperation>());
  ASSERT_EQ(sink.Messages.size(), 1u);
  EXPECT_TRUE(sink.Messages[0]->Is<TOWIgnoreStreamOperation>());
  // Anything else is handled as if it came from upstream.
  sink.Pin.Notify(std::make_shared<TOWSLResumeOperation>());
  EXPECT_EQ(sink.Count<TOWSLResumeOperation>(), 1);
  EXPECT_TRUE(filter.GetOutputPin().DependsOn(filter.GetInputPin()));
}

namespace {
// A filter that paces by the claim rule of a decoder with its own clock: it leaves a
// hardware request, or a master request of at least its own priority, alone.
struct TClaimingFilter : TALCommonFilter {
  // Serves both as the threshold for master requests and as the priority this filter claims with.
  std::uint32_t Priority = 10;
  TOWNotifyResult PumpRequest(const IOWNotifyOperation& op) override {
    auto* request = op->As<TOWPumpRequestOperation>();
    // An empty result leaves the request unclaimed and does not pass it on, so the sink sees no
    // request.
    const bool leave = request->GetPumpType() == ptHardware ||
                       (request->GetPumpType() == ptMaster && request->GetPumpPriority() >= Priority);
    if (leave) {
      return {};
    }
    // The test's expectations show a claimed request reads back as ptHardware with priority 10,
    // and only then is it forwarded downstream.
    request->Claim(this, Priority);
    return GetOutputPin().Notify(op);
  }
};
}  // namespace

TEST(CommonFilterPump, ClaimsByTypeAndPriorityAreSeenByTheSender) {
  struct TCase {
    TOWPumpType Type;
    std::uint32_t Priority;
    bool Claimed;
  };
  // Master 5 is below 10 and gets claimed; master 10 is not below and is left; a slave request is
  // claimed at any priority; a hardware request is always left.
  for (const TCase& c : {TCase{ptMaster, 5, true}, TCase{ptMaster, 10, false}, TCase{ptSlave, 1000, true},
                         TCase{ptHardware, 0, false}}) {
    TALScriptedSource source;
    TALCommonFilter passOn;  // a filter passes the request on unchanged
    TClaimingFilter claimer;
    TALRecordingSink sink;
    source.Pin.Connect(passOn.GetInputPin());
    passOn.GetOutputPin().Connect(claimer.GetInputPin());
    claimer.GetOutputPin().Connect(sink.Pin);
    auto request = source.Send<TOWPumpRequestOperation>(&source, c.Type, c.Priority);
    // The claim is visible here only because passOn forwards the same request object rather than a
    // new one.
    EXPECT_EQ(request->GetPump() == &claimer, c.Claimed) << c.Type << "/" << c.Priority;
    if (c.Claimed) {
      EXPECT_EQ(request->GetPumpType(), ptHardware);
      EXPECT_EQ(request->GetPumpPriority(), 10u);
      EXPECT_EQ(sink.Count<TOWPumpRequestOperation>(), 1);  // passed on below the claimer
    } else {
      EXPECT_EQ(request->GetPump(), &source);
      EXPECT_EQ(sink.Count<TOWPumpRequestOperation>(), 0);
    }
  }
}

namespace {
// Writes its own result into a separated output and can hold the output back.
struct TNegatingFilter : TALCommonFilter {
  bool Send = true;
  bool Listening = true;
  int Runs = 0;
  // This hook decides whether the filter runs when nothing is connected to its output (see the
  // test below).
  bool NeedsOutput() const override { return Listening; }
  void FilterInternalOperation(const std::shared_ptr<IALAudioBuffer>&, std::shared_ptr<IALAudioBuffer>& out,
                               bool& send) override {
    ++Runs;
    // The test checks that the input keeps its value after this write, so by this point out holds
    // data separate from the input.
    out->Modify();
    out->SetItem(0, 0, -1);
    send = Send;
  }
};
}  // namespace

TEST(CommonFilterProcessing, OutputSeparatesAndProcessingFollowsOutputNeeds) {
  TALScriptedSource source;
  TNegatingFilter filter;
  TALRecordingSink sink;
  source.Pin.Connect(filter.GetInputPin());
  const auto format = ALTestFormat(8000, 1);
  source.Start(format);
  // With no output connected and NeedsOutput true, the buffer is skipped; with NeedsOutput false,
  // it is processed anyway.
  auto input = source.SubmitFrames(format, 4);  // nothing listens yet: skipped
  EXPECT_EQ(filter.Runs, 0);
  filter.Listening = false;
  source.SubmitFrames(format, 4);
  EXPECT_EQ(filter.Runs, 1);

  filter.Listening = true;
  filter.GetOutputPin().Connect(sink.Pin);
  // Resends the first, still-untouched input, now that a sink is connected.
  source.Pin.SubmitBuffer(input);
  ASSERT_EQ(sink.Buffers().size(), 1u);
  EXPECT_EQ(sink.Buffers()[0]->GetItem(0, 0), -1);
  EXPECT_EQ(input->GetItem(0, 0), 0);  // the input's data is untouched
  // With send set to false the result is produced but held back, so the sink's count stays at one.
  filter.Send = false;
  source.SubmitFrames(format, 4);
  EXPECT_EQ(sink.Buffers().size(), 1u);
}

// One buffer sent to two consumers, the filter and a plain sink: the sink keeps the samples
// as sent while the filter's output carries its change; every message tells the frame count,
// and data that is not audio goes through no filter.
TEST(CommonFilterProcessing, ABufferSharedWithAnotherConsumerStaysAsSentForIt) {
  TALScriptedSource source;
  TNegatingFilter filter;
  TALRecordingSink beside, after;
  source.Pin.Connect(filter.GetInputPin());
  source.Pin.Connect(beside.Pin);
  filter.GetOutputPin().Connect(after.Pin);
  const auto format = ALTestFormat(8000, 2);
  source.Start(format);
  for (bool keep : {true, false}) {
    auto input = source.Buffer(format, 5);
    for (std::uint32_t i = 0; i < 5; ++i) input->SetItem(i, 0, static_cast<std::int32_t>(100 + i));
    std::weak_ptr<TALAudioBuffer> sent = input;
    // Submitting a copy leaves the test holding a reference, while moving gives up that reference.
    // In both cases the plain sink receives the very object that was sent.
    source.Pin.SubmitBuffer(keep ? input : std::move(input));
    const auto plain = beside.Buffers().back();
    const auto filtered = after.Buffers().back();
    ASSERT_TRUE(plain && filtered);
    EXPECT_EQ(plain.get(), sent.lock().get());
    EXPECT_NE(plain->Read(), filtered->Read());
    EXPECT_EQ(plain->GetItem(0, 0), 100);
    EXPECT_EQ(filtered->GetItem(0, 0), -1);
    for (std::uint32_t i = 1; i < 5; ++i) {
      EXPECT_EQ(plain->GetItem(i, 0), static_cast<std::int32_t>(100 + i));
      EXPECT_EQ(filtered->GetItem(i, 0), static_cast<std::int32_t>(100 + i));
    }
    EXPECT_EQ(after.Messages.back()->As<TOWSuppliedBufferOperation>()->GetSamples(), 5);
    EXPECT_EQ(beside.Messages.back()->As<TOWSuppliedBufferOperation>()->GetSamples(), 5);
  }
  const int runs = filter.Runs;
  const std::size_t received = after.Messages.size();
  // A 64-unit TMLMediaBuffer is not audio: the filter does not run and nothing reaches "after",
  // yet the plain sink still reports 64 samples.
  source.Pin.SubmitBuffer(std::make_shared<TMLMediaBuffer>(64));
  EXPECT_EQ(filter.Runs, runs);
  EXPECT_EQ(after.Messages.size(), received);
  EXPECT_EQ(beside.Messages.back()->As<TOWSuppliedBufferOperation>()->GetSamples(), 64);
}

TEST(CommonFilterThreading, WorkerProcessesInOrderAndTheStopFollowsTheData) {
  TALScriptedSource source;
  TNegatingFilter filter;
  TALRecordingSink sink;
  std::vector<std::thread::id> threads;
  sink.OnMessage = [&](const IOWNotifyOperation&) { threads.push_back(std::this_thread::get_id()); };
  source.Pin.Connect(filter.GetInputPin());
  filter.GetOutputPin().Connect(sink.Pin);
  filter.GetThreading().SetEnabled(true);
  // A queue of two slots is smaller than the ten buffers sent, yet all of them arrive in order.
  filter.GetThreading().SetQueueSize(2);
  const auto format = ALTestFormat(44100);
  source.Start(format);
  for (int i = 0; i < 10; ++i) {
    source.SubmitFrames(format, 2048);
  }
  source.Send<TOWStopOperation>();
  // 12 messages are one start, the ten buffers and the stop, which comes last, after the data.
  ASSERT_EQ(sink.Messages.size(), 12u);
  EXPECT_TRUE(sink.Messages.front()->Is<TOWStartWaveOperation>());
  EXPECT_TRUE(sink.Messages.back()->Is<TOWStopOperation>());
  const auto buffers = sink.Buffers();
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    // Every buffer holds 2048 frames, so buffer i begins at i × 464399.
    EXPECT_EQ(buffers[i]->GetTimeStamp().GetBegin(), static_cast<std::int64_t>(i) * 464399);
    // Message 0 is the start, so buffer i's callback is threads[i + 1].
    EXPECT_NE(threads[i + 1], std::this_thread::get_id());  // processed on the worker
  }
  // Once the stop has gone through, the filter keeps no worker thread.
  EXPECT_EQ(filter.GetFilterThread(), nullptr);
}
