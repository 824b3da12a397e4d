// The Ogg reader: packet counts, progress, pump answers, stops, failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "OggVorbisFixtures.h"
#include "audio_chain/ALOggPacket.h"
#include "audio_chain/ALOggPlayer.h"
#include "platform/dynlib/DynLib.h"
#include "platform/pack/SLMainThread.h"

namespace {

using namespace ogg_test;

// What the Vorbis decoder is to the reader: claims its pump, asks for packets, keeps them.
class TPacketPuller : public TObject {
 public:
  // The callback claims each pump request when Claim is set, answers a start pump with its first
  // packet request, and keeps every supplied block. It also reassembles each block into packets,
  // recording every packet's bytes and its end-of-stream flag.
  TPacketPuller()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          Messages.push_back(AOperation);
          if (auto* request = AOperation->As<TOWPumpRequestOperation>()) {
            if (Claim) request->Claim(this, 10);
          } else if (AOperation->Is<TOWStartPumpOperation>()) {
            Request();
          } else if (const auto* data = AOperation->As<TOWSuppliedBufferOperation>()) {
            const auto* block = dynamic_cast<const ISLDataBuffer*>(data->GetValue().get());
            Blocks.emplace_back(block->ByteRead(), block->ByteRead() + block->GetByteSize());
            Assembler.Feed(block->ByteRead(), block->GetByteSize(), [this](ogg_packet& p) {
              Packets.emplace_back(p.packet, p.packet + p.bytes);
              Eos.push_back(p.e_o_s != 0);
            });
          }
          return TOWNotifyResult{};
        }) {}

  // The request names this puller as the one asking. The operation is returned so a test can send
  // the very same one again.
  std::shared_ptr<TOWMasterPumpOperation> Request() {
    auto op = std::make_shared<TOWMasterPumpOperation>(this);
    Pin.Notify(op);
    return op;
  }
  // Count returns how many of the received messages are of type T.
  template <class T>
  int Count() const {
    int n = 0;
    for (const auto& m : Messages) n += m->Is<T>() ? 1 : 0;
    return n;
  }

  bool Claim = true;
  std::vector<IOWNotifyOperation> Messages;
  std::vector<std::vector<std::uint8_t>> Blocks;
  std::vector<std::vector<std::uint8_t>> Packets;
  std::vector<bool> Eos;
  TALOggPacketAssembler Assembler;
  // Pin is declared after every member its callback touches, so all of them exist before the pin
  // does.
  TSLOWBinarySinkPin Pin;
};

struct TPlayerRig {
  // The queue is drained first so that reports left over from an earlier rig do not reach this
  // one. The player starts disabled with a buffer size of 2048, and its output goes to the puller.
  TPlayerRig() {
    TSLMainThreadQueue::Instance().ProcessPending();
    Player.SetEnabled(false);
    Player.SetBufferSize(2048);
    Player.SetOnProgress([this](TObject*, std::int64_t AStart, std::int64_t AStop, std::int64_t ACurrent) {
      Progress.emplace_back(AStart, AStop, ACurrent);
    });
    Player.SetOnStop([this](TObject*) { ++Stops; });
    Player.GetOutputPin().Connect(Puller.Pin);
  }
  // Queued reports run in the destructor body, while Progress and Stops still exist, because
  // members are destroyed only after the body.
  ~TPlayerRig() { TSLMainThreadQueue::Instance().ProcessPending(); }
  void Pump() { TSLMainThreadQueue::Instance().ProcessPending(); }

  TPacketPuller Puller;
  TALOggPlayer Player;
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> Progress;
  int Stops = 0;
};

// The tone file is written once per process, on the first call, and later tests reuse it.
const std::string& ToneFile() {
  static const std::string path = [] {
    const std::string p = TempPath("tone.ogg");
    WriteVorbisFile(p, 44100, 2, 22050, Tone(440, 44100), 0.3f);
    return p;
  }();
  return path;
}

TEST(OggPlayer, CountsEveryPacketAndReportsEachOneThenStops) {
  const int n = CountPackets(ToneFile());
  ASSERT_GT(n, 5);
  TPlayerRig rig;
  rig.Player.SetFileName(ToneFile());
  ASSERT_TRUE(rig.Player.Open());
  // The length is counted in packets: n packets give stop sample n - 1.
  EXPECT_EQ(rig.Player.GetLength(), n);
  EXPECT_EQ(rig.Player.GetStartSample(), 0);
  EXPECT_EQ(rig.Player.GetStopSample(), n - 1);
  EXPECT_EQ(rig.Player.GetFrameDelay(), 2048000);
  rig.Player.Start();
  // The start message, then the start pump, whose answer produced the first packet inside Start.
  ASSERT_GE(rig.Puller.Messages.size(), 3u);
  EXPECT_TRUE(rig.Puller.Messages[1]->Is<TOWStartSampleRateOperation>());
  EXPECT_EQ(rig.Puller.Messages[1]->As<TOWStartSampleRateOperation>()->GetSampleRate(), 10000);
  EXPECT_TRUE(rig.Puller.Messages[2]->Is<TOWStartPumpOperation>());
  ASSERT_EQ(rig.Progress.size(), 1u);
  // A progress report is (start, stop, packets sent so far). Start has already sent packet 1 of n.
  EXPECT_EQ(rig.Progress[0], std::make_tuple(0, n - 1, 1));
  // With n - 1 more requests the total reaches n. The pump then delivers the reports that were
  // queued.
  for (int i = 1; i < n; ++i) rig.Puller.Request();
  rig.Pump();
  ASSERT_EQ(static_cast<int>(rig.Progress.size()), n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(rig.Progress[i], std::make_tuple(0, n - 1, i + 1)) << i;
  EXPECT_EQ(rig.Puller.Packets.size(), static_cast<std::size_t>(n));
  EXPECT_TRUE(rig.Puller.Eos.back());
  EXPECT_EQ(rig.Puller.Count<TOWEndStopOperation>(), 1);
  EXPECT_EQ(rig.Puller.Count<TOWStopOperation>(), 1);
  EXPECT_EQ(rig.Stops, 1);
  EXPECT_FALSE(rig.Player.GetOpened());
  EXPECT_FALSE(rig.Player.GetEnabled());
  // Nothing more comes once stopped.
  rig.Puller.Request();
  rig.Pump();
  EXPECT_EQ(rig.Puller.Packets.size(), static_cast<std::size_t>(n));
}

TEST(OggPlayer, EveryBlockHoldsOnePacketWithLibraryFields) {
  TPlayerRig rig;
  rig.Player.SetFileName(ToneFile());
  rig.Player.Start();
  // Start sends packet 0 and the four requests bring packets 1 to 4, giving five blocks.
  for (int i = 0; i < 4; ++i) rig.Puller.Request();
  ASSERT_EQ(rig.Puller.Blocks.size(), 5u);
  for (std::size_t i = 0; i < rig.Puller.Blocks.size(); ++i) {
    TALOggPacketHeader header;
    std::memcpy(&header, rig.Puller.Blocks[i].data(), sizeof header);
    const std::int32_t bytes = header.bytes, bos = header.b_o_s;
    const std::int64_t packetno = header.packetno;
    // A block's length equals its header plus the bytes field, so each block holds exactly one
    // packet.
    EXPECT_EQ(static_cast<std::size_t>(bytes) + sizeof header, rig.Puller.Blocks[i].size());
    EXPECT_EQ(packetno, static_cast<std::int64_t>(i));
    EXPECT_EQ(bos != 0, i == 0);
  }
  rig.Player.Stop();
}

TEST(OggPlayer, ASecondOpenDoesNotScanAgain) {
  const std::string path = TempPath("moved.ogg");
  std::filesystem::copy_file(ToneFile(), path, std::filesystem::copy_options::overwrite_existing);
  TPlayerRig rig;
  rig.Player.SetFileName(path);
  ASSERT_TRUE(rig.Player.Open());
  // The second Open must keep the length from the first scan even though the file has been
  // removed. Only after Close does Open fail on the missing file.
  const auto length = rig.Player.GetLength();
  std::filesystem::remove(path);
  EXPECT_TRUE(rig.Player.Open());
  EXPECT_EQ(rig.Player.GetLength(), length);
  rig.Player.Close();
  EXPECT_THROW(rig.Player.Open(), ESLException);
}

TEST(OggPlayer, AnEmptyNameDoesNotOpen) {
  TPlayerRig rig;
  // With an empty name, Open returns false and Start sends no start message.
  EXPECT_FALSE(rig.Player.Open());
  rig.Player.Start();
  EXPECT_FALSE(rig.Player.GetEnabled());
  EXPECT_EQ(rig.Puller.Count<TOWStartSampleRateOperation>(), 0);
  // A start after the failed one sends its start message.
  rig.Player.SetFileName(ToneFile());
  rig.Player.Start();
  EXPECT_EQ(rig.Puller.Count<TOWStartSampleRateOperation>(), 1);
  rig.Player.Stop();
}

TEST(OggPlayer, AnUnopenableFileRaisesTheErrorText) {
  TPlayerRig rig;
  rig.Player.SetFileName("/nonexistent/x.ogg");
  try {
    rig.Player.Open();
    FAIL();
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "Can't open file : /nonexistent/x.ogg . - 0 - 0");
  }
}

TEST(OggPlayer, ARepeatedRequestIdentifierGivesNoPacket) {
  TPlayerRig rig;
  rig.Player.SetFileName(ToneFile());
  // The claimed pump was answered inside Start, so one packet is already there before any request.
  rig.Puller.Claim = true;
  rig.Player.Start();
  ASSERT_EQ(rig.Puller.Packets.size(), 1u);
  auto request = rig.Puller.Request();
  EXPECT_EQ(rig.Puller.Packets.size(), 2u);
  // The very same request sent again brings no packet.
  rig.Puller.Pin.Notify(request);
  EXPECT_EQ(rig.Puller.Packets.size(), 2u);
  // A request from another component than the one that claimed the pump is not served.
  rig.Puller.Pin.Notify(std::make_shared<TOWMasterPumpOperation>(nullptr));
  EXPECT_EQ(rig.Puller.Packets.size(), 2u);
  rig.Puller.Request();
  EXPECT_EQ(rig.Puller.Packets.size(), 3u);
  rig.Player.Stop();
}

TEST(OggPlayer, APauseDuringTheClaimedStartGivesTwoPacketsOnResume) {
  TPlayerRig rig;
  rig.Player.SetFileName(ToneFile());
  rig.Player.Pause();
  rig.Player.Start();
  // While paused, the start brings nothing.
  EXPECT_EQ(rig.Puller.Packets.size(), 0u);
  rig.Player.Resume();
  // Resume delivers two packets at once, and one resume message goes downstream.
  EXPECT_EQ(rig.Puller.Packets.size(), 2u);
  EXPECT_EQ(rig.Puller.Count<TOWSLResumeOperation>(), 1);
  rig.Player.Stop();
}

TEST(OggPlayer, AChainedFileIsRefusedAndLeftClosed) {
  const std::string path = TempPath("chained.ogg");
  WriteChainedFile(path);
  TPlayerRig rig;
  rig.Player.SetFileName(path);
  // The refusal repeats on a second try, and the player stays closed each time. Start throws too.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      rig.Player.Open();
      FAIL();
    } catch (const ESLException& e) {
      EXPECT_STREQ(e.what(), "ogg_stream_pagein failed.");
    }
    EXPECT_FALSE(rig.Player.GetOpened());
  }
  EXPECT_THROW(rig.Player.Start(), ESLException);
  EXPECT_FALSE(rig.Player.GetEnabled());
}

// A file of no packets stops at its first request, inside Start: the stop goes downstream
// and the player does not keep answering.
TEST(OggPlayer, AFileOfNoPacketsStopsAtOnce) {
  const std::string empty = TempPath("empty.ogg"), text = TempPath("text.ogg");
  std::ofstream(empty).close();
  // One file is empty and one holds only text, so neither has any packets.
  std::ofstream(text) << "not an Ogg file at all, just some text that is long enough to scan";
  for (const std::string& path : {empty, text}) {
    TPlayerRig rig;
    rig.Player.SetFileName(path);
    rig.Player.Start();
    // The pump delivers the stop that Start queued.
    rig.Pump();
    EXPECT_EQ(rig.Player.GetLength(), 0) << path;
    EXPECT_EQ(rig.Puller.Count<TOWEndStopOperation>(), 1) << path;
    EXPECT_EQ(rig.Stops, 1) << path;
    EXPECT_FALSE(rig.Player.GetEnabled()) << path;
    const auto blocks = rig.Puller.Blocks.size();
    // A request after the stop must bring no block.
    rig.Puller.Request();
    EXPECT_EQ(rig.Puller.Blocks.size(), blocks) << path;
  }
}

// Unclaimed, the player paces itself on its own clock.
TEST(OggPlayer, UnclaimedItIsItsOwnPump) {
  TSLManualTickSource time;
  TPlayerRig rig;
  // With Claim off, no downstream component takes the pump, so the player paces itself on the
  // manual clock.
  rig.Puller.Claim = false;
  rig.Player.SetTickSource(time);
  rig.Player.SetFileName(ToneFile());
  rig.Player.Start();
  EXPECT_TRUE(rig.Player.GetIsPump());
  EXPECT_EQ(rig.Puller.Count<TOWStartPumpOperation>(), 0);
  EXPECT_EQ(rig.Puller.Packets.size(), 0u);
  time.Advance(615);  // three ticks of 204.8 ms
  EXPECT_EQ(rig.Puller.Packets.size(), 3u);
  rig.Player.Stop();
}

// Packets pulled on another thread, as the decoder's pump thread pulls them: their reports
// are queued. Those of a stream the application closed do not reach the next stream; those
// of a stream that ended by itself all come, the last one after the end's stop.
TEST(OggPlayer, QueuedReportsOfAClosedStreamAreDroppedThoseOfAStreamThatEndedComeAll) {
  const int n = CountPackets(ToneFile());
  // The thread is joined at once, so all of its requests have been served before the test goes on.
  // The reports they cause wait in the UI queue.
  const auto pullOnAnotherThread = [](TPlayerRig& ARig, int ACount) {
    std::thread([&] {
      for (int i = 0; i < ACount; ++i) ARig.Puller.Request();
    }).join();
  };
  {
    SCOPED_TRACE("closed, and the next stream started, before the queue ran");
    TPlayerRig rig;
    rig.Player.SetFileName(ToneFile());
    rig.Player.Start();
    pullOnAnotherThread(rig, 3);
    // The stream is closed and restarted before the pump. Only the report from each Start should
    // remain, and the three queued from the first stream must not appear.
    rig.Player.Close();
    rig.Player.Start();
    rig.Pump();
    EXPECT_EQ(rig.Progress, (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{{0, n - 1, 1}, {0, n - 1, 1}}));
  }
  {
    SCOPED_TRACE("ended by itself");
    TPlayerRig rig;
    int stopsBeforeTheLast = -1;
    // This replaces the rig's handler so it also notes how many stops had been counted when the
    // last packet's report arrived.
    rig.Player.SetOnProgress([&](TObject*, std::int64_t AStart, std::int64_t AStop, std::int64_t ACurrent) {
      rig.Progress.emplace_back(AStart, AStop, ACurrent);
      if (ACurrent == n) stopsBeforeTheLast = rig.Stops;
    });
    rig.Player.SetFileName(ToneFile());
    rig.Player.Start();
    pullOnAnotherThread(rig, n - 1);
    rig.Pump();
    ASSERT_EQ(static_cast<int>(rig.Progress.size()), n);
    EXPECT_EQ(rig.Progress.back(), std::make_tuple(0, n - 1, n));
    // One stop had already been counted by the time the last report ran.
    EXPECT_EQ(stopsBeforeTheLast, 1);
    EXPECT_FALSE(rig.Player.GetOpened());
  }
}

TEST(OggPlayer, CloseTwiceAndDestroyAfterClose) {
  auto rig = std::make_unique<TPlayerRig>();
  rig->Player.SetFileName(ToneFile());
  rig->Player.Start();
  rig->Player.Close();
  // The second Close must not send another stop or raise another stop event.
  rig->Player.Close();
  EXPECT_FALSE(rig->Player.GetOpened());
  EXPECT_EQ(rig->Stops, 1);
  EXPECT_EQ(rig->Puller.Count<TOWStopOperation>(), 1);
  // Start after Close, then destroying the rig while it is started, must not fail.
  rig->Player.Start();
  rig.reset();
}

// The library is kept once loaded, so this runs in a fresh process.
TEST(OggPlayer, AMissingLibraryFailsTheOpenAndLeavesTheFileClosed) {
  const std::string path = ToneFile();
  // The threadsafe style runs the child in a freshly executed copy of the test binary, so no
  // library has been loaded there yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        velmor::dynlib::SetLibraryFile("VorbisDLL.dll", "/nonexistent/libVorbisDLL.so");
        TALOggPlayer player;
        player.SetEnabled(false);
        player.SetFileName(path);
        auto openFiles = [] {
          // Open descriptors are counted in /proc/self/fd before and after the open, to show that
          // the failed open leaves no file open.
          return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                               std::filesystem::directory_iterator{});
        };
        const auto before = openFiles();
        int code = 1;
        try {
          player.Open();
        } catch (const ESLDLLLoadError& e) {
          // Exit codes: 0 when the message matches and the player is closed, 2 when either check
          // fails, 3 when the descriptor count changed, 1 when no load error was thrown.
          code = std::string(e.what()) == "Can't load libVorbisDLL.so" && !player.GetOpened() ? 0 : 2;
        }
        if (openFiles() != before) code = 3;
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
