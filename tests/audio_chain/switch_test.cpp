/*
 * Tests the switch that sits between a player and a mixer and passes or blocks the stream
 * according to SetEnabled. When open, it forwards a start followed by a resume of its own, and
 * passes data as a new buffer view on the same block. When closed, it drops data and holds a start
 * to replay once it opens; a stop clears the held start. Messages from downstream reach the player
 * in either state.
 */
#include <gtest/gtest.h>

#include "ALPinFixtures.h"
#include "audio_chain/ALSwitch.h"

namespace {
// The fixture chain is player, gate, mixer; MessageTable builds its own chain for each case.
struct Switch : ::testing::Test {
  Switch() {
    player.Pin.Connect(gate.GetInputPin());
    gate.GetOutputPin().Connect(mixer.Pin);
  }
  TALScriptedSource player;
  TALSwitch gate;
  TALRecordingSink mixer;
  const TALWaveFormatExtensible format = ALTestFormat(44100);
};
}  // namespace

TEST_F(Switch, OpenGatePassesTheStreamAndFollowsAStartWithAResume) {
  auto start = player.Start(format);
  auto buffer = player.SubmitFrames(format, 16);
  player.Send<TOWEndStopOperation>();
  ASSERT_EQ(mixer.Messages.size(), 4u);
  EXPECT_EQ(mixer.Messages[0], start);
  // The switch adds this resume itself, since the player sent none.
  EXPECT_TRUE(mixer.Messages[1]->Is<TOWSLResumeOperation>());
  const auto* data = mixer.At<TOWSuppliedBufferOperation>(2);
  ASSERT_NE(data, nullptr);
  auto* out = dynamic_cast<TALAudioBuffer*>(data->GetValue().get());
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, buffer.get());                      // a new buffer ...
  EXPECT_EQ(out->GetBuffer(), buffer->GetBuffer());  // ... on the same data
  EXPECT_TRUE(mixer.Messages[3]->Is<TOWEndStopOperation>());
}

TEST_F(Switch, MessageTable) {
  struct TCase {
    const char* Name;
    std::function<IOWNotifyOperation(TALScriptedSource&)> Send;
    bool PassesOpen, PassesClosed;
  };
  TObject pump;
  const std::vector<TCase> cases = {
      {"pause", [](auto& s) { return s.template Send<TOWSLPauseOperation>(); }, false, false},
      {"resume", [](auto& s) { return s.template Send<TOWSLResumeOperation>(); }, false, false},
      {"flush", [](auto& s) { return s.template Send<TOWFlushStreamOperation>(); }, false, false},
      {"file end", [](auto& s) { return s.template Send<TOWFileEndNoStopOperation>(); }, false, false},
      {"rate start", [](auto& s) { return s.template Send<TOWStartSampleRateOperation>(8000.0); }, false, false},
      {"ignore", [](auto& s) { return s.template Send<TOWIgnoreStreamOperation>(); }, false, false},
      {"activate", [](auto& s) { return s.template Send<TOWActivateStreamOperation>(); }, false, false},
      {"stop", [](auto& s) { return s.template Send<TOWStopOperation>(); }, true, true},
      {"start pump", [&](auto& s) { return s.template Send<TOWStartPumpOperation>(&pump); }, true, true},
      {"pump request", [&](auto& s) { return s.template Send<TOWPumpRequestOperation>(&pump, ptMaster, 0u); }, true,
       true},
      {"data",
       [this](auto& s) {
         s.SubmitFrames(format, 4);
         return IOWNotifyOperation();
       },
       true, false},
  };
  // Each message goes through a fresh chain with the gate open, then closed. Pause, resume, flush,
  // file end, rate start, ignore and activate never pass; stop and the pump messages always pass;
  // data passes only when the gate is open.
  for (const bool open : {true, false}) {
    for (const auto& c : cases) {
      TALScriptedSource source;
      TALSwitch sw;
      TALRecordingSink sink;
      source.Pin.Connect(sw.GetInputPin());
      sw.GetOutputPin().Connect(sink.Pin);
      sw.SetEnabled(open);
      auto sent = c.Send(source);
      const bool expected = open ? c.PassesOpen : c.PassesClosed;
      ASSERT_EQ(sink.Messages.size(), expected ? 1u : 0u) << c.Name << (open ? " open" : " closed");
      // The data case returns no operation, so only the message count is checked for it.
      if (expected && sent) {
        EXPECT_EQ(sink.Messages[0], sent) << c.Name;  // the same object
      }
    }
  }
}

TEST_F(Switch, StartWhileClosedIsReplayedOnceWithItsFormatWhenTheGateOpens) {
  gate.SetEnabled(false);
  // The start is sent paused, at 22050 Hz mono; on opening it is replayed unpaused with that
  // format, followed by a resume.
  player.Start(ALTestFormat(22050, 1), true);
  player.SubmitFrames(format, 16);  // dropped, not queued
  EXPECT_TRUE(mixer.Messages.empty());
  gate.SetEnabled(true);
  ASSERT_EQ(mixer.Messages.size(), 2u);
  const auto* start = mixer.At<TOWStartWaveOperation>(0);
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->GetPaused());
  EXPECT_EQ(start->GetWaveFormat().Format.nSamplesPerSec, 22050u);
  EXPECT_EQ(start->GetWaveFormat().Format.nChannels, 1);
  EXPECT_EQ(start->GetWaveFormat().wValidBitsPerSample, 16);
  EXPECT_TRUE(mixer.Messages[1]->Is<TOWSLResumeOperation>());
  gate.SetEnabled(true);  // no change: nothing more
  gate.SetEnabled(false);
  gate.SetEnabled(true);  // nothing pending any more
  EXPECT_EQ(mixer.Messages.size(), 2u);
  // With nothing held any more, data passes straight through, and only this buffer is counted.
  player.SubmitFrames(format, 16);
  EXPECT_EQ(mixer.Count<TOWSuppliedBufferOperation>(), 1);
}

TEST_F(Switch, StopWhileClosedClearsThePendingStart) {
  gate.SetEnabled(false);
  player.Start(format);
  // The end-stop passes even while the gate is closed.
  player.Send<TOWEndStopOperation>();
  gate.SetEnabled(true);
  ASSERT_EQ(mixer.Messages.size(), 1u);  // the stop, and no start for the ended stream
  EXPECT_TRUE(mixer.Messages[0]->Is<TOWEndStopOperation>());
}

TEST_F(Switch, ResetOnEnableRestartsWithTheDefaultFormatWhenNoStartCame) {
  // With reset on enable, reopening sends a start even though none came: the default 11025 Hz,
  // stereo, 16-bit format, followed by a resume.
  gate.SetResetOnEnable(true);
  gate.SetEnabled(false);
  gate.SetEnabled(true);
  ASSERT_EQ(mixer.Messages.size(), 2u);
  const auto* start = mixer.At<TOWStartWaveOperation>(0);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->GetWaveFormat().Format.nSamplesPerSec, 11025u);
  EXPECT_EQ(start->GetWaveFormat().Format.nChannels, 2);
  EXPECT_EQ(start->GetWaveFormat().Format.nBlockAlign, 4);
  EXPECT_TRUE(mixer.Messages[1]->Is<TOWSLResumeOperation>());
}

TEST_F(Switch, MessagesFromDownstreamReachThePlayerOpenOrClosed) {
  TObject mixerObject;
  mixer.Pin.MasterPump(&mixerObject);
  gate.SetEnabled(false);
  mixer.Pin.MasterPump(&mixerObject);
  mixer.Pin.Notify(std::make_shared<TOWQueryStreamOperation>());
  // Two master pumps, one sent while open and one while closed, then the query.
  ASSERT_EQ(player.Upstream.size(), 3u);
  EXPECT_TRUE(player.Upstream[1]->Is<TOWMasterPumpOperation>());
  EXPECT_TRUE(player.Upstream[2]->Is<TOWQueryStreamOperation>());
}

TEST_F(Switch, PumpRequestComesBackWithTheClaimWrittenBelow) {
  TObject output;
  mixer.OnMessage = [&](const IOWNotifyOperation& op) {
    // The sink claims the request as it passes. The player's request object then reads back the
    // claimed pump and ptHardware, so the closed switch forwarded that same object.
    if (auto* request = op->As<TOWPumpRequestOperation>()) {
      request->Claim(&output, 3);
    }
  };
  gate.SetEnabled(false);
  auto request = player.Send<TOWPumpRequestOperation>(&player, ptMaster, 0u);
  EXPECT_EQ(request->GetPump(), &output);
  EXPECT_EQ(request->GetPumpType(), ptHardware);
}
