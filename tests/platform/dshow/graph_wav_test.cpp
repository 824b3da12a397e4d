// The media graph on PCM WAV files: bit-exact delivery, formats, blocks, positions, seeking,
// state changes and events, on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "graph_fixtures.h"

using namespace graph_test;

namespace {

// Each test gets its own temporary folder and a manual clock that jumps to every advise, so
// playback runs without real waiting; faults are cleared before and after so one test's injected
// failures cannot leak into the next.
class GraphWav : public ::testing::Test {
 protected:
  void SetUp() override { Faults::Clear(); }
  void TearDown() override { Faults::Clear(); }
  // Writes the PCM as a WAV file, using the extensible 40-byte record when AMask is nonzero, and
  // returns its path.
  std::string MakeWav(const TBytes& AData, unsigned ABits, unsigned AChannels, unsigned ARate = 44100,
                      std::uint32_t AMask = 0, unsigned AValid = 0) {
    // The counter gives each call its own name, f0.wav, f1.wav and so on, so a test can make
    // several files in one folder.
    const std::string path = FDir / ("f" + std::to_string(FCount++) + ".wav");
    WriteBytes(path, Wav(AData, ABits, AChannels, ARate, AMask, AValid));
    return path;
  }
  TempDir FDir;
  int FCount = 0;
  std::shared_ptr<ManualClock> FClock = std::make_shared<ManualClock>(true);
  // Members initialise in declaration order, so FClock must stay declared above FScope to exist
  // when FScope is built from it.
  TClockScope FScope{FClock};
};

// FormatSize is the connected format's length: 18 for a plain PCM record with cbSize 0, and 18 +
// 22 = 40 for an extensible one.
struct TWavCase {
  unsigned Bits, Channels;
  std::uint32_t Mask;
  unsigned Valid;
  std::size_t FormatSize;
};

TEST_F(GraphWav, PcmPassesBitExactWithItsFormat) {
  // The last two cases use the extensible record; the 24-bit one declares 20 valid bits so
  // wValidBitsPerSample must differ from wBitsPerSample.
  const TWavCase cases[] = {
      {16, 2, 0, 0, 18}, {24, 1, 0, 0, 18},     {8, 2, 0, 0, 18},
      {32, 2, 0, 0, 18}, {24, 6, 0x3F, 20, 40}, {16, 2, 0x3, 16, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bits << " bits, " << c.Channels << " channels, mask " << c.Mask);
    const TBytes data = Tone(c.Bits, c.Channels, 20000);
    TRig rig;
    ASSERT_EQ(rig.Build(MakeWav(data, c.Bits, c.Channels, 44100, c.Mask, c.Valid)), S_OK);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(rig.SampleGrabber->GetConnectedMediaType(&mt), S_OK);
    EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    ASSERT_EQ(mt.format.size(), c.FormatSize);
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.format.data());
    EXPECT_EQ(w->wFormatTag, c.Mask ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM);
    EXPECT_EQ(w->nChannels, c.Channels);
    EXPECT_EQ(w->wBitsPerSample, c.Bits);
    EXPECT_EQ(w->cbSize, c.Mask ? 22 : 0);
    if (c.Mask) {
      const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.format.data());
      EXPECT_EQ(x->dwChannelMask, c.Mask);
      EXPECT_EQ(x->wValidBitsPerSample, c.Valid);
    }
    ASSERT_EQ(rig.Control->Run(), S_OK);
    ASSERT_TRUE(rig.WaitComplete());
    EXPECT_EQ(rig.Collector.Bytes(), data);
  }
}

// At 4 bytes a frame, 20000 frames split as 8192 + 8192 + 3616, so three blocks with times that
// run on without gaps.
TEST_F(GraphWav, BlocksOfAtMost8192FramesWithTheirTimes) {
  const TBytes data = Tone(16, 2, 20000);
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(data, 16, 2)), S_OK);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete());
  const auto blocks = rig.Collector.Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].Data.size(), 8192u * 4);
  EXPECT_EQ(blocks[2].Data.size(), (20000u - 16384) * 4);
  EXPECT_EQ(blocks[0].Start, 0);
  EXPECT_EQ(blocks[1].Start, blocks[0].End);
  EXPECT_EQ(blocks[1].Start, FramesToTime(8192, 44100));
  EXPECT_EQ(blocks[2].End, FramesToTime(20000, 44100));
}

TEST_F(GraphWav, OneCompleteAndCurrentEqualsStopAfterTheEnd) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 1, 5000), 16, 1)), S_OK);
  ASSERT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), S_OK);
  EXPECT_EQ(rig.StopPos(), 5000);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete());
  long code = 0;
  LONG_PTR p1 = 0;
  // Only one EC_COMPLETE may arrive; a 100 ms wait for another must time out.
  EXPECT_FALSE(rig.NextEvent(code, p1, 100)) << "a second event: " << code;
  EXPECT_EQ(rig.Current(), 5000);
  EXPECT_EQ(rig.Control->Stop(), S_OK);
  EXPECT_EQ(rig.Current(), 5000) << "the stop keeps the position";
}

// Seeking to frame 22050 of 44100 delivers the second half, starting at byte 22050 * 4, while
// sample times restart at 0 for the new segment.
TEST_F(GraphWav, SeekToFrame22050IsSampleExactAndTimesRestart) {
  const TBytes data = Tone(16, 2, 44100);
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(data, 16, 2)), S_OK);
  ASSERT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), S_OK);
  std::int64_t at = 22050;
  ASSERT_EQ(rig.Seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(rig.Current(), 22050);
  EXPECT_EQ(rig.StopPos(), 44100) << "the stop is untouched";
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete());
  EXPECT_EQ(rig.Collector.Bytes(), TBytes(data.begin() + 22050 * 4, data.end()));
  EXPECT_EQ(rig.Collector.Blocks().front().Start, 0);
  EXPECT_EQ(rig.Current(), 44100);
}

TEST_F(GraphWav, SeekInMediaTimeWhilePausedDropsNothingAfterIt) {
  const TBytes data = Tone(16, 2, 44100);
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(data, 16, 2)), S_OK);
  const HRESULT paused = rig.Control->Pause();
  EXPECT_TRUE(paused == S_OK || paused == S_FALSE);
  // Pause can return S_FALSE before its preroll is done, so this polls for up to 500 × 2 ms for
  // the first block.
  for (int i = 0; i < 500 && rig.Collector.Blocks().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(rig.Collector.Blocks().size(), 1u);
  std::int64_t at = 5'000'000;  // 0.5 s = frame 22050
  ASSERT_EQ(rig.Seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete());
  TBytes expected(data.begin(), data.begin() + 8192 * 4);  // the preroll before the seek
  expected.insert(expected.end(), data.begin() + 22050 * 4, data.end());
  // The preroll block already delivered stays, and everything from the seek point on follows it
  // with nothing dropped.
  EXPECT_EQ(rig.Collector.Bytes(), expected);
}

TEST_F(GraphWav, TimeFormatsConvertBothWays) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 2, 1000), 16, 2)), S_OK);
  TimeFormat f;
  ASSERT_EQ(rig.Seeking->GetTimeFormat(&f), S_OK);
  EXPECT_EQ(f, TIME_FORMAT_MEDIA_TIME);
  // One frame at 44100 Hz is about 226.76 units of 100 ns, not a whole number, so the round trip
  // checks that rounding returns the same frame count, 44101 included.
  for (std::int64_t frames : {0, 1, 441, 22050, 44101}) {
    std::int64_t t = 0, back = 0;
    ASSERT_EQ(rig.Seeking->ConvertTimeFormat(&t, TIME_FORMAT_MEDIA_TIME, frames, TIME_FORMAT_SAMPLE), S_OK);
    ASSERT_EQ(rig.Seeking->ConvertTimeFormat(&back, TIME_FORMAT_SAMPLE, t, TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(back, frames);
  }
  std::int64_t t = 0;
  rig.Seeking->ConvertTimeFormat(&t, TIME_FORMAT_MEDIA_TIME, 22050, TIME_FORMAT_SAMPLE);
  // 22050 frames at 44100 Hz is half a second, 5'000'000 units.
  EXPECT_EQ(t, 5'000'000);
  rig.Seeking->GetStopPosition(&t);
  EXPECT_EQ(t, FramesToTime(1000, 44100));
}

// With auto-advance off the 100000-frame file is still playing when the format change is tried, so
// it must be refused with VFW_E_WRONG_STATE.
TEST_F(GraphWav, TimeFormatOnlyWhileStoppedAndSampleCanBeRefused) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 2, 100000), 16, 2)), S_OK);
  FClock->SetAutoAdvance(false);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  EXPECT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), VFW_E_WRONG_STATE);
  rig.Control->Stop();
  // The injected failure hits only the sample format; media time is still accepted afterwards.
  Faults::Set("IMediaSeeking::SetTimeFormat(TIME_FORMAT_SAMPLE)", E_FAIL);
  EXPECT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), E_FAIL);
  EXPECT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(rig.Seeking->SetRate(1.0), S_OK);
  // Only normal rate is accepted; any other rate must return a failing HRESULT.
  EXPECT_LT(rig.Seeking->SetRate(2.0), 0);
}

TEST_F(GraphWav, PauseHoldsTheStreamAndRunContinues) {
  const TBytes data = Tone(16, 2, 30000);
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(data, 16, 2)), S_OK);
  ASSERT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), S_OK);
  FClock->SetAutoAdvance(false);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  // The first block goes at once (stream time 0); the second waits for its time.
  ASSERT_TRUE(FClock->WaitForAdvises(1, 5000));
  // The grabber sits ahead of the wait for a block's time, so it has seen two blocks while the
  // presented position is still 0.
  EXPECT_EQ(rig.Collector.Blocks().size(), 2u) << "the grabber sees a block before its wait";
  EXPECT_EQ(rig.Current(), 0);
  FClock->AdvanceToNextAdvise();
  ASSERT_TRUE(FClock->WaitForAdvises(1, 5000));
  EXPECT_EQ(rig.Collector.Blocks().size(), 3u);
  EXPECT_EQ(rig.Control->Pause(), S_OK);
  // UNITS is one second; the clock moving while paused must release no block.
  FClock->Advance(UNITS);  // time passing while paused moves nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rig.Collector.Blocks().size(), 3u);
  // After one advance the first block of 8192 frames counts as presented.
  EXPECT_EQ(rig.Current(), 8192);
  FClock->SetAutoAdvance(true);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete());
  // Across the pause, run and completion every byte arrives once, in order.
  EXPECT_EQ(rig.Collector.Bytes(), data);
}

TEST_F(GraphWav, PauseFromStoppedPrerollsTheFirstBlock) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 2, 30000), 16, 2)), S_OK);
  // Pause from stopped returns S_FALSE because the preroll is still under way, then one block
  // arrives and the state reads Paused.
  EXPECT_EQ(rig.Control->Pause(), S_FALSE);
  for (int i = 0; i < 500 && rig.Collector.Blocks().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(rig.Collector.Blocks().size(), 1u);
  FilterState s;
  rig.Control->GetState(0, &s);
  EXPECT_EQ(s, FilterState::Paused);
}

// Stop must return only once streaming has stopped: the grabber count read right after it may
// never grow, even after a 1 ms pause every tenth cycle.
TEST_F(GraphWav, StopIsSynchronousOver200Cycles) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 2, 40000), 16, 2)), S_OK);
  FClock->SetAutoAdvance(false);
  std::size_t afterStop = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(rig.Control->Run(), S_OK);
    // On odd cycles the clock moves 50 ms, so some stops land after an advise has fired and others
    // before.
    if (i % 2) FClock->Advance(UNITS / 20);
    ASSERT_EQ(rig.Control->Stop(), S_OK);
    const std::size_t seen = rig.Collector.Count();
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    afterStop += rig.Collector.Count() - seen;
  }
  EXPECT_EQ(afterStop, 0u);
  EXPECT_GT(rig.Collector.Count(), 0u);
}

TEST_F(GraphWav, RunFromStoppedContinuesAtTheKeptPosition) {
  const TBytes data = Tone(16, 2, 30000);
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(data, 16, 2)), S_OK);
  ASSERT_EQ(rig.Seeking->SetTimeFormat(TIME_FORMAT_SAMPLE), S_OK);
  FClock->SetAutoAdvance(false);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(FClock->WaitForAdvises(1, 5000));
  // With the first block presented, stopping keeps position 8192.
  FClock->AdvanceToNextAdvise();  // the second block is due: the first is presented
  ASSERT_TRUE(FClock->WaitForAdvises(1, 5000));
  rig.Control->Stop();
  const std::int64_t kept = rig.Current();
  EXPECT_EQ(kept, 8192);
  rig.Collector.Clear();
  FClock->SetAutoAdvance(true);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete());
  // Run from stopped resumes at the kept frame, byte kept * 4.
  EXPECT_EQ(rig.Collector.Bytes(), TBytes(data.begin() + kept * 4, data.end()));
}

// A failing read must end the stream with EC_ERRORABORT carrying the read's HRESULT, and no
// EC_COMPLETE may follow within 50 ms.
TEST_F(GraphWav, ReadErrorAbortsTheStream) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 2, 30000), 16, 2)), S_OK);
  Faults::Set("AudioSource::Read", E_FAIL);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0;
  ASSERT_TRUE(rig.NextEvent(code, p1));
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, E_FAIL);
  EXPECT_FALSE(rig.NextEvent(code, p1, 50));
}

TEST_F(GraphWav, ACallbackThatThrowsAbortsTheStreamNotTheProcess) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 2, 30000), 16, 2)), S_OK);
  // The callback throws on the streaming thread; the graph must report EC_ERRORABORT with E_FAIL
  // and still stop normally.
  rig.Collector.OnSample = [] { throw std::runtime_error("grabber failed"); };
  ASSERT_EQ(rig.Control->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0;
  ASSERT_TRUE(rig.NextEvent(code, p1));
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, E_FAIL);
  EXPECT_EQ(rig.Control->Stop(), S_OK);
}

TEST_F(GraphWav, EventsQueueWithNotifyAndFailWhenEmpty) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 2, 100), 16, 2)), S_OK);
  std::atomic<int> notified{0};
  rig.Events->SetNotifyCallback([&] { ++notified; });
  long code;
  LONG_PTR p1, p2;
  // A zero-timeout GetEvent on an empty queue returns E_ABORT; the single completion must trigger
  // the notify callback exactly once.
  EXPECT_EQ(rig.Events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete());
  EXPECT_EQ(notified.load(), 1);
  EXPECT_EQ(rig.Events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
}

TEST_F(GraphWav, BuildFailures) {
  {
    TRig rig;
    EXPECT_EQ(rig.Build(FDir / "missing.wav"), HRESULT_FILE_NOT_FOUND);
  }
  {
    const std::string junk = FDir / "junk.wav";
    WriteBytes(junk, TBytes(1000, 0x5A));
    TRig rig;
    EXPECT_EQ(rig.Build(junk), VFW_E_UNKNOWN_FILE_TYPE);
  }
  {
    // A chunk whose size runs past the file: not read as PCM, and nothing decodes it.
    TBytes bad = Wav(Tone(16, 2, 100), 16, 2, 44100);
    // The fmt chunk's size field starts at byte 16, after "RIFF", the RIFF size, "WAVE" and "fmt "
    // at 4 bytes each; setting its low two bytes to 0xFF makes it at least 65535, far past this
    // file of about 450 bytes.
    bad[16] = 0xFF;
    bad[17] = 0xFF;
    const std::string path = FDir / "bad.wav";
    WriteBytes(path, bad);
    TRig rig;
    EXPECT_LT(rig.Build(path), 0);
  }
  // The injected failure makes graph creation itself return E_OUTOFMEMORY; TearDown clears it.
  Faults::Set("Create FilterGraph", E_OUTOFMEMORY);
  std::shared_ptr<IGraphBuilder> g;
  EXPECT_EQ(CreateFilterGraph(g), E_OUTOFMEMORY);
}

TEST_F(GraphWav, ATextGrabberDoesNotConnect) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 2, 100), 16, 2)), S_OK);
  std::shared_ptr<IBaseFilter> text;
  CreateSampleGrabber(text);
  std::shared_ptr<ISampleGrabber> sg;
  QueryInterface(text, sg);
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Text;
  sg->SetMediaType(&mt);
  ASSERT_EQ(rig.Graph->AddFilter(text, "Text Grabber"), S_OK);
  // A grabber asking for text accepts no audio output, including its own.
  EXPECT_EQ(rig.Graph->Connect(TRig::Pin(text, PINDIR_OUTPUT), TRig::Pin(text, PINDIR_INPUT)), VFW_E_CANNOT_CONNECT);
  // The source's only output is taken; every free output downstream is refused.
  EXPECT_EQ(rig.Graph->Connect(TRig::Pin(rig.Source, PINDIR_OUTPUT), TRig::Pin(text, PINDIR_INPUT)),
            VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(rig.Graph->RemoveFilter(text), S_OK);
  std::shared_ptr<IBaseFilter> found;
  EXPECT_EQ(rig.Graph->FindFilterByName("Text Grabber", found), VFW_E_NOT_FOUND);
  std::shared_ptr<IMediaSeeking> none;
  std::shared_ptr<IUnknown> asUnknown = rig.Grabber;
  // The grabber does not expose seeking through its IUnknown.
  EXPECT_EQ(QueryInterface(asUnknown, none), E_NOINTERFACE);
}

// Auto-advance lets a second of audio finish within 50 ms, or 1 s under sanitizers, and the clock
// ends at exactly one second, the end of the 44100th frame.
TEST_F(GraphWav, OneSecondTakesUnder50msOnTheManualClock) {
  TRig rig;
  ASSERT_EQ(rig.Build(MakeWav(Tone(16, 2, 44100), 16, 2)), S_OK);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kSanitized ? 1000 : 50));
  EXPECT_EQ(FClock->Time(), UNITS) << "the last wait is for the end of the last block";
}

}  // namespace

namespace {

// Pacing on the machine's own clock: the only test here that waits in real time.
TEST(GraphSteadyClock, OneSecondOfAudioTakesOneSecond) {
  // Without the fixture, faults are cleared here, and with no clock scope the default factory
  // gives a steady clock, so playback must take one second within 50 ms.
  Faults::Clear();
  TempDir dir;
  const std::string path = dir / "second.wav";
  WriteBytes(path, Wav(Tone(16, 2, 44100), 16, 2, 44100));
  TRig rig;
  ASSERT_EQ(rig.Build(path), S_OK);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(rig.Control->Run(), S_OK);
  ASSERT_TRUE(rig.WaitComplete(5000));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NEAR(seconds, 1.0, 0.05);
}

}  // namespace

namespace {

TEST(GraphClockFailure, ARefusedAdviseRendersAtOnce) {
  Faults::Clear();
  // Auto-advance is off, so only a refused advise can let playback finish.
  auto clock = std::make_shared<ManualClock>(false);
  TClockScope scope(clock);
  TempDir dir;
  const std::string path = dir / "a.wav";
  WriteBytes(path, Wav(Tone(16, 2, 20000), 16, 2, 44100));
  TRig rig;
  ASSERT_EQ(rig.Build(path), S_OK);
  // Every advise fails, so each block is rendered without waiting and the stream still completes.
  Faults::Set("IReferenceClock::AdviseTime", E_FAIL);
  ASSERT_EQ(rig.Control->Run(), S_OK);
  EXPECT_TRUE(rig.WaitComplete());
  EXPECT_EQ(clock->Time(), 0) << "the clock never moved";
  // No fixture clears faults here, so this one must, or the advise failure would reach later
  // tests.
  Faults::Clear();
}

}  // namespace
