// The Ogg writer, alone with recorded packet blocks and behind the Vorbis encoder; files are
// checked with vorbisfile and by their pages.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <sys/resource.h>

#include "OggFixtures.h"
#include "audio_chain/ALOggLogger.h"
#include "audio_chain/ALOggOperations.h"
#include "audio_chain/ALVorbisCompressor.h"

namespace {

// The encoder's output for AFrames of a sine, as one byte string of packet blocks.
std::vector<std::uint8_t> EncodedBlocks(const TALWaveFormatExtensible& AFormat, std::uint32_t AFrames) {
  // The sine goes in as chunks of 4096 frames. For AFrames 1500 the loop runs once, with std::min
  // giving a single chunk of 1500 frames.
  TALScriptedSource source;
  TALVorbisCompressor encoder;
  TALPacketSink sink;
  source.Pin.Connect(encoder.GetInputPin());
  encoder.GetOutputPin().Connect(sink.Pin);
  source.Start(AFormat);
  for (std::uint32_t at = 0; at < AFrames; at += 4096)
    source.Pin.SubmitBuffer(ALSine(AFormat, at, std::min(4096u, AFrames - at)));
  // The stop comes before Bytes is read, so whatever the encoder sends at its end is part of the
  // returned string.
  source.Pin.Stop();
  return sink.Bytes;
}

// Sends packet blocks the way the encoder does, split where a test says.
class TBlockSource : public TObject {
 public:
  // Every operation that comes back up from downstream through the pin is kept in Upstream, and
  // each one gets a default result.
  TBlockSource()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          Upstream.push_back(AOperation);
          return TOWNotifyResult{};
        }) {}
  // The whole span becomes one generic buffer and one submit. The size is narrowed to 32 bits for
  // the buffer's constructor.
  void Block(const std::uint8_t* AData, std::size_t ASize) {
    Pin.SubmitBuffer(std::make_shared<TSLGenericBuffer>(AData, static_cast<std::uint32_t>(ASize)));
  }
  // Upstream is declared before Pin, so it is built before the pin whose callback appends to it.
  std::vector<IOWNotifyOperation> Upstream;
  TSLOWBinarySourcePin Pin;
};

// The fixture wires a scripted source to the Vorbis encoder and the encoder to the Ogg writer.
// Chain must run before a test starts the source.
class OggLogger : public TRecorderTest {
 protected:
  void Chain() {
    Source.Pin.Connect(Encoder.GetInputPin());
    Encoder.GetOutputPin().Connect(Writer.GetInputPin());
    // Each new stream asks the source for a serial, and the pre-increment hands out 1001, 1002 and
    // so on from the start value below.
    Writer.SetSerialSource([this] { return ++Serial; });
  }
  TALScriptedSource Source;
  TALVorbisCompressor Encoder;
  TALOggLogger Writer;
  std::int32_t Serial = 1000;
};

}  // namespace

// Two seconds of stereo at 44100 go through the whole chain, and the file must read back with the
// same rate, channels and frame count.
TEST_F(OggLogger, TwoSecondsOfSineEncodedAndWrittenPlayWithTheirRateChannelsAndLengthEndingTheStream) {
  Chain();
  const auto format = ALTestFormat(44100);
  const std::string path = Path("sine.ogg");
  Writer.SetFileName(path);
  Source.Start(format);
  // Buffers are 2048 frames, so 88200 frames make 43 full buffers (88064 frames) and a last one of
  // 136 that std::min cuts to size.
  for (std::uint32_t at = 0; at < 88200; at += 2048)
    Source.Pin.SubmitBuffer(ALSine(format, at, std::min(2048u, 88200 - at)));
  Source.Pin.Stop();
  const TOggFacts facts = ALOggFacts(path);
  ASSERT_TRUE(facts.Opened);
  EXPECT_EQ(facts.Rate, 44100);
  EXPECT_EQ(facts.Channels, 2);
  EXPECT_EQ(facts.Frames, 88200);
  EXPECT_EQ(facts.Declared, 88200);
  EXPECT_TRUE(facts.HeadersFramed);
  EXPECT_TRUE(facts.EndsWithEos);
  EXPECT_NEAR(facts.Peak, 0.5, 0.05);
  // The fixture's serial source is asked once for this single stream, so the counter moves from
  // 1000 to 1001.
  EXPECT_EQ(facts.Serial, 1001);
}

// The writer gets raw packet blocks straight from a block source with no encoder in between, so
// the test decides where each block boundary falls.
TEST_F(OggLogger, BlocksSplitAtEveryOffsetGiveTheSameFile) {
  const auto blocks = EncodedBlocks(ALTestFormat(11025, 1), 1500);
  const auto write = [&](const std::string& APath, const std::function<void(TBlockSource&)>& ASend) {
    std::filesystem::remove(APath);  // a truncated file would be flushed at its close: slow
    TBlockSource source;
    TALOggLogger writer;
    // A fixed serial makes every run write byte-identical output, so whole files can be compared
    // with ==.
    writer.SetSerialSource([] { return 4242; });
    source.Pin.Connect(writer.GetInputPin());
    writer.SetFileName(APath);
    // The writer is started the way a start notification from upstream would start it, here with a
    // sample rate of 0.
    source.Pin.Notify(std::make_shared<TOWStartSampleRateOperation>(0));
    ASend(source);
    source.Pin.Stop();
    // The file is read only after Stop has ended the stream.
    return velmor_test::ReadFile(APath);
  };
  const auto whole = write(Path("whole.ogg"), [&](TBlockSource& s) { s.Block(blocks.data(), blocks.size()); });
  ASSERT_TRUE(ALOggFacts(Path("whole.ogg")).Opened);
  // Split runs from 0 to the full size inclusive, so the cases where the first or the second block
  // is empty are also covered.
  for (std::size_t split = 0; split <= blocks.size(); ++split) {
    const auto parts = write(Path("split.ogg"), [&](TBlockSource& s) {
      s.Block(blocks.data(), split);
      s.Block(blocks.data() + split, blocks.size() - split);
    });
    ASSERT_EQ(parts, whole) << "split at " << split;
  }
  // Blocks of 1 to 64 bytes are tried. The last piece of each run is cut short by std::min so it
  // never reads past the end.
  for (std::size_t size = 1; size <= 64; ++size) {
    const auto parts = write(Path("pieces.ogg"), [&](TBlockSource& s) {
      for (std::size_t at = 0; at < blocks.size(); at += size)
        s.Block(blocks.data() + at, std::min(size, blocks.size() - at));
    });
    ASSERT_EQ(parts, whole) << "pieces of " << size;
  }
}

TEST_F(OggLogger, ANameChangeBetweenTheHeaderPacketsWaitsForTheLastOfThem) {
  // The encoder sends its three header packets as three blocks.
  TALScriptedSource scripted;
  TALVorbisCompressor encoder;
  TALPacketSink sink;
  scripted.Pin.Connect(encoder.GetInputPin());
  encoder.GetOutputPin().Connect(sink.Pin);
  const auto format = ALTestFormat(11025, 1);
  scripted.Start(format);
  scripted.Pin.SubmitBuffer(ALSine(format, 0, 4096));
  scripted.Pin.Stop();
  // The encoder must have given at least the three header packets plus one audio packet.
  ASSERT_GE(sink.Packets.size(), 4u);
  // This offset ends exactly after packet 0 and its header, so the first block carries only the
  // first header packet and the second block carries the rest.
  const std::size_t first = sizeof(TALOggPacketHeader) + static_cast<std::size_t>(sink.Packets[0].bytes);
  TBlockSource source;
  TALOggLogger writer;
  source.Pin.Connect(writer.GetInputPin());
  writer.SetFileName(Path("first.ogg"));
  source.Pin.Notify(std::make_shared<TOWStartSampleRateOperation>(0));
  source.Block(sink.Bytes.data(), first);
  // The new name arrives after only the first header packet has been delivered. The checks expect
  // the whole stream, audio included, to stay in first.ogg.
  writer.SetFileName(Path("second.ogg"));
  source.Block(sink.Bytes.data() + first, sink.Bytes.size() - first);
  source.Pin.Stop();
  const TOggFacts facts = ALOggFacts(Path("first.ogg"));
  EXPECT_TRUE(facts.Opened);
  EXPECT_TRUE(facts.EndsWithEos);
  // All 4096 frames sent must be in the first file.
  EXPECT_EQ(facts.Frames, 4096);
}

TEST_F(OggLogger, ANameChangeMidStreamGivesTwoPlayableFilesWithTheirOwnSerials) {
  Chain();
  const auto format = ALTestFormat(44100);
  Writer.SetFileName(Path("first.ogg"));
  Source.Start(format);
  // Twenty buffers of 2048 frames go out before the switch, and twenty more follow it.
  for (std::uint32_t i = 0; i < 20; ++i) Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
  Writer.SetFileName(Path("second.ogg"));
  for (std::uint32_t i = 20; i < 40; ++i) Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
  Source.Pin.Stop();
  const TOggFacts first = ALOggFacts(Path("first.ogg"));
  const TOggFacts second = ALOggFacts(Path("second.ogg"));
  ASSERT_TRUE(first.Opened);
  ASSERT_TRUE(second.Opened);
  // Each file starts its own stream and draws its own value from the fixture's counter, so the
  // serials differ.
  EXPECT_NE(first.Serial, second.Serial);
  EXPECT_TRUE(first.EndsWithEos);
  EXPECT_TRUE(second.EndsWithEos);
  EXPECT_EQ(first.Streams, 1);
  EXPECT_EQ(second.Streams, 1);
  // The buffer whose packet revealed the new name went neither way; a block's worth of
  // audio still inside the encoder stays with the first stream.
  EXPECT_GT(first.Frames, 18 * 2048);
  // The upper bound of 21 buffers leaves room for one buffer's worth of encoder output held over
  // from before the switch.
  EXPECT_LE(first.Frames, 21 * 2048);
  EXPECT_GE(second.Frames, 18 * 2048);
  EXPECT_LE(second.Frames, 20 * 2048);
  EXPECT_NEAR(second.Peak, 0.5, 0.05);
}

TEST_F(OggLogger, SwitchingBackToAnEarlierTargetBeginsItAgain) {
  Chain();
  const auto format = ALTestFormat(22050, 1);
  Writer.SetFileName(Path("a.ogg"));
  Source.Start(format);
  std::uint32_t at = 0;
  // Each call sends 8 buffers and moves the shared offset on, so the sine stays continuous across
  // the file switches.
  const auto some = [&] {
    for (int i = 0; i < 8; ++i, at += 2048) Source.Pin.SubmitBuffer(ALSine(format, at, 2048));
  };
  some();
  Writer.SetFileName(Path("b.ogg"));
  some();
  // a.ogg is deleted before the switch back, so the check below can only pass if the writer
  // creates it again.
  std::filesystem::remove(Path("a.ogg"));
  Writer.SetFileName(Path("a.ogg"));
  some();
  Source.Pin.Stop();
  EXPECT_TRUE(ALOggFacts(Path("a.ogg")).Opened);
  EXPECT_TRUE(ALOggFacts(Path("b.ogg")).Opened);
}

TEST_F(OggLogger, EnabledAfterTheStartTheFileStillBeginsWithTheHeaders) {
  Chain();
  const auto format = ALTestFormat(44100);
  const std::string path = Path("late.ogg");
  // The writer is disabled before it gets a name and before the start. Enabling it later must
  // still produce a file that begins with the headers.
  Writer.SetEnabled(false);
  Writer.SetFileName(path);
  Source.Start(format);  // begins the file; the headers pass while disabled
  for (std::uint32_t i = 0; i < 4; ++i) Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
  // Four buffers have passed while the writer was disabled, and 26 more follow after it is
  // enabled.
  Writer.SetEnabled(true);
  for (std::uint32_t i = 4; i < 30; ++i) Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
  Source.Pin.Stop();
  const TOggFacts facts = ALOggFacts(path);
  ASSERT_TRUE(facts.Opened);
  EXPECT_EQ(facts.Channels, 2);
  // The file must hold more than 20 of the 26 buffers sent after enabling.
  EXPECT_GT(facts.Frames, 20 * 2048);
  EXPECT_NEAR(facts.Peak, 0.5, 0.05);
}

// SetFileName is never called, so the writer runs with an empty name.
TEST_F(OggLogger, AnEmptyNameWritesNoFileAndRaisesNothing) {
  Chain();
  Source.Start(ALTestFormat(44100));
  for (std::uint32_t i = 0; i < 8; ++i) Source.Pin.SubmitBuffer(ALSine(ALTestFormat(44100), i * 2048, 2048));
  Source.Pin.Stop();
  EXPECT_TRUE(std::filesystem::is_empty(Dir));
  EXPECT_TRUE(Raised().empty());
}

TEST_F(OggLogger, AFileThatCannotBeCreatedIsRaisedOnceOnTheUiThreadNotOnTheSendersThread) {
  Chain();
  const std::string path = Path("no/such/folder.ogg");
  Writer.SetFileName(path);
  const auto format = ALTestFormat(44100);
  // The start and the first buffers run on another thread. The create failure must not be raised
  // on that thread.
  OnOtherThread([&] {
    Source.Start(format);
    for (std::uint32_t i = 0; i < 8; ++i) Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
  });
  // Nothing has been raised before the UI queue is pumped.
  EXPECT_TRUE(Raised().empty());
  Pump();
  // More buffers and the stop follow the failure, yet the message list must still hold a single
  // entry.
  OnOtherThread([&] {
    for (std::uint32_t i = 0; i < 8; ++i) Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
    Source.Pin.Stop();
  });
  Pump();
  EXPECT_EQ(Raised(), std::vector<std::string>{"Cannot create " + path + ". (No such file or directory)"});
  EXPECT_FALSE(Writer.IsStarted());
}

// Chain is not called here, so no serial source is set. The serial comes from the writer's own
// default and must fall in 0 to 999999.
TEST_F(OggLogger, RecordingsInARowGetDifferentSerials) {
  Source.Pin.Connect(Encoder.GetInputPin());
  Encoder.GetOutputPin().Connect(Writer.GetInputPin());
  std::vector<long> serials;
  for (int i = 0; i < 2; ++i) {
    const std::string path = Path("take" + std::to_string(i) + ".ogg");
    Writer.SetFileName(path);
    Source.Start(ALTestFormat(8000, 1));
    Source.Pin.SubmitBuffer(ALSine(ALTestFormat(8000, 1), 0, 4000));
    Source.Pin.Stop();
    const TOggFacts facts = ALOggFacts(path);
    EXPECT_GE(facts.Serial, 0);
    EXPECT_LE(facts.Serial, 999999);
    serials.push_back(facts.Serial);
  }
  EXPECT_NE(serials[0], serials[1]);
}

// A 1024-byte file-size limit stands in for a full disk, so the writer's writes start failing
// partway through the recording.
TEST_F(OggLogger, AWriteTheDiskRefusesEndsTheFileAndIsRaisedOnce) {
  Chain();
  const auto format = ALTestFormat(44100);
  const std::string path = Path("full.ogg");
  Writer.SetFileName(path);
  Source.Start(format);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
  // process.
  const auto old = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1024;  // as a full disk
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::vector<std::string> raised;
  // Each of the 100 submits catches its own exception. Only one failure is expected across all of
  // them, after which the writer stops.
  for (std::uint32_t i = 0; i < 100; ++i) {
    try {
      Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
    } catch (const std::exception& e) {
      raised.push_back(e.what());
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old);
  // The limits and the signal handler are restored before Stop, so the stop itself is not limited.
  Source.Pin.Stop();
  EXPECT_EQ(raised, std::vector<std::string>{"Can't write file : " + path + " . (File too large) - 27 - 1b"});
  EXPECT_FALSE(Writer.IsStarted());
  // The file never grows past the limit.
  EXPECT_LE(std::filesystem::file_size(path), 1024u);
}

TEST_F(OggLogger, EightBitSilenceAtCode127EncodesSilence) {
  Chain();
  const auto format = ALTestFormat(22050, 1, 8);
  const std::string path = Path("silence.ogg");
  Writer.SetFileName(path);
  Source.Start(format);
  for (int i = 0; i < 10; ++i) {
    auto buffer = TALAudioBuffer::CreateWaveFormat(&format, 2048);
    // Every byte of each 2048-frame 8-bit mono buffer is set to 127. The test expects a peak of
    // exactly 0.0.
    std::fill(buffer->Write(), buffer->Write() + buffer->GetByteSize(), std::uint8_t{127});
    Source.Pin.SubmitBuffer(buffer);
  }
  Source.Pin.Stop();
  const TOggFacts facts = ALOggFacts(path);
  ASSERT_TRUE(facts.Opened);
  // Ten buffers of 2048 frames give 20480 frames.
  EXPECT_EQ(facts.Frames, 20480);
  EXPECT_EQ(facts.Peak, 0.0);
}

// The encoder sends on its own thread while the UI thread pumps and switches files: no
// deadlock, and every file is a whole stream.
TEST_F(OggLogger, SwitchesFromTheUiThreadWhileAnotherThreadSends) {
  Chain();
  const auto format = ALTestFormat(22050, 1);
  Writer.SetFileName(Path("f0.ogg"));
  // The test makes five switches, from f0 through f1 to f5.
  constexpr int kNames = 5;
  // The sender asks for name n after buffer 50 n - 40 and goes on once it is set; the
  // restarts it causes run on this thread while the sender goes on.
  std::atomic<int> asked{0}, named{0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    Source.Start(format);
    for (std::uint32_t i = 0; i < 300; ++i) {
      Source.Pin.SubmitBuffer(ALSine(format, i * 1024, 1024));
      // The condition holds at i = 10, 60, 110, 160 and 210, for n = 1 to 5. At i = 260, n is 6,
      // which is more than kNames, so that buffer asks for nothing.
      const int n = static_cast<int>(i + 40) / 50;
      if ((i + 40) % 50 == 0 && n <= kNames) {
        // The sender publishes its request and then spins until the UI thread has counted the name
        // as set.
        asked = n;
        while (named < n) std::this_thread::yield();
      }
    }
    Source.Pin.Stop();
    done = true;
  });
  const auto start = std::chrono::steady_clock::now();
  // The UI loop pumps the queue and answers any pending name request. It gives up after 60
  // seconds.
  while (!done) {
    Pump();
    if (named < asked) {
      // The name is set before named is raised, so the sender can only continue once SetFileName
      // has returned.
      Writer.SetFileName(Path("f" + std::to_string(named + 1) + ".ogg"));
      ++named;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "hang";
    std::this_thread::yield();
  }
  sender.join();
  Pump();
  ASSERT_EQ(named, kNames);
  // Every name is checked, f0 through f5.
  for (int i = 0; i <= kNames; ++i) {
    const std::string path = Path("f" + std::to_string(i) + ".ogg");
    // A name may be left before anything reached its file.
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0) continue;
    const TOggFacts facts = ALOggFacts(path);
    EXPECT_TRUE(facts.Opened) << path;
    EXPECT_TRUE(facts.EndsWithEos) << path;
  }
  // The first file must never be left empty.
  EXPECT_TRUE(ALOggFacts(Path("f0.ogg")).Opened);
  EXPECT_TRUE(Raised().empty());
}
