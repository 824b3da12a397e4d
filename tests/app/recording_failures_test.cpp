// Recording when the capture device or the disk fails under the user: each failure is said in a
// box with its reason, the window then shows what is true, what was written is kept whole and
// the next click works.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppFixtures.h"
#include "PlaybackRig.h"
#include "StartupFixtures.h"
#include "audio_files/ACS_MainThread.h"
#include "platform/avifile/AVIFile.h"
#include "platform/riff/RiffReader.h"
#include "platform/forms/FormsAbort.h"
#include "platform/shell/ShellFolders.h"
#include "platform/pack/SLErrors.h"
#include "tests/platform/winmm/AlsaTestConfig.h"
#include "platform/pack/SLMainThread.h"
#include "tests/audio_files/codec_fixtures.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tmpfs.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace fs = std::filesystem;

namespace recording_failures_test {

// What the chain raises on the UI thread, or hands to it from one of its threads, reaches the
// user as the program's main loop shows it: in a box, not on stderr.
TEST(RecordingFailures, AnErrorTheChainRaisesIsShownInABox) {
  TAppEnvironment env;
  MainThreadExecute(nullptr, true, [] { throw ESLException("Can't write file : here.wav . - 1 - 1"); });
  std::thread([] { MainThreadExecute(nullptr, false, [] { throw ESLException("from a thread"); }); }).join();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(env.Dialogs->Messages(),
            (std::vector<std::string>{"Can't write file : here.wav . - 1 - 1", "from a thread"}));
}

// The window on the real play and record chains, everything on the rig's manual time; the
// virtual input records its tone.
class RecordingRig : public ::testing::Test {
 protected:
  RecordingRig() {
    Form().ALAudioRecMixer.SetTickSource(Rig.Time);
    Form().ALAudioRecMixer.GetAudioFormat().SetBufferSize(kFrames);
    Form().ALAudioIn.GetAudioFormat().SetBufferSize(kFrames);
    Form().ALAudioIn.GetAudioFormat().SetCountChannels(2);
    Form().ALAudioIn.GetAudioFormat().SetBits(16);
    // The record volume at its top: a gain of 1 leaves the samples as captured.
    Form().TrackBarRecVol->SetPosition(0);
  }
  static constexpr unsigned kFrames = 2205;  // 50 ms per capture buffer and per mixer tick
  // Long enough to play on through every row of a table: a take's conversion holds the window,
  // and under load the chain's time goes on meanwhile.
  void AddSong() { Rig.Add(Rig.Wav("song.wav", 44100 * 60)); }
  // The virtual input records ASeconds of two tones from a file; returns its samples.
  velmor_test::Bytes CaptureFromFile(unsigned ASeconds) {
    velmor_test::Bytes pcm = velmor_test::CaptureTones16(std::size_t{44100} * ASeconds, 44100);
    velmor_test::WriteFile(Rig.Path("input.wav"), velmor_test::Wav(pcm, 16, 2, 44100));
    Rig.Devices.Backend->SetCaptureFile(Rig.Path("input.wav"));
    return pcm;
  }
  TForm1Player& Form() { return *Rig.Form; }
  void Play() {
    Rig.UserClick(Form().SpBtnPlay);
    ASSERT_TRUE(Rig.RunUntil([&] { return Rig.Playing(); }));
  }
  void Stop() {
    Rig.UserClick(Form().SpBtnStop);
    ASSERT_TRUE(Rig.RunUntil([&] { return Rig.Stopped(); }));
  }
  // Record, the save dialog answered with APath in the format AFilter.
  void Record(const std::string& APath, int AFilter) {
    Rig.Env.Dialogs->Answer(TFFileDialogAnswer{true, {APath}, AFilter});
    Rig.UserClick(Form().SpBtnRec);
  }
  // Until the WAV recorder (the take's, or the one a converted take is recorded with first) has
  // written more than AFrames: a loaded machine's capture lags the rig's time.
  bool RecordedMoreThan(std::int64_t AFrames) {
    return Rig.RunUntil([&] { return Form().ALWaveLogger.GetCurrentSample() > AFrames; }, 5000);
  }
  // Record beside an entry playing (one added when the list is empty), or armed first and then
  // Play for the recording alone.
  void StartTake(const std::string& APath, int AFilter, bool AEntryPlays) {
    if (AEntryPlays) {
      if (Form().LBoxFiles->count() == 0) AddSong();
      Play();
      Record(APath, AFilter);
    } else {
      Record(APath, AFilter);
      ASSERT_TRUE(Form().WillRec);
      Rig.UserClick(Form().SpBtnPlay);
    }
  }
  void CloseRecording() {
    Rig.Act([&] { Form().MenuCloseRec->trigger(); });
  }
  // Nothing armed or recording, and the window says so. (After a WAV or Ogg take the menu's
  // CloseRecording stays enabled; choosing it then only resets.)
  void ExpectNoRecording(bool AAfterTake = false) {
    EXPECT_FALSE(Form().Recording);
    EXPECT_FALSE(Form().WillRec);
    EXPECT_FALSE(Form().SpBtnRec->GetDown());
    if (!AAfterTake) {
      EXPECT_FALSE(Form().MenuCloseRec->isEnabled());
    }
    EXPECT_EQ(Form().sRecFileName, "");
    EXPECT_EQ(Form().ALWaveLogger.GetFileName(), "");
    EXPECT_EQ(Form().ALOggLogger.GetFileName(), "");
    EXPECT_EQ(Rig.Panel1().rfind(" Record:", 0), std::string::npos) << Rig.Panel1();
    EXPECT_EQ(Form().Panel1->styleSheet().contains("#ff0000"), false);
  }
  // What an outside decoder reads from a file, as 16-bit stereo at 44.1 kHz from its first
  // frame; empty when it reports any error.
  velmor_test::Bytes Decoded(const std::string& APath) {
    const std::string out = Rig.Path("decoded.raw");
    fs::remove(out);
    if (!velmor_test::RunQuiet("ffmpeg -v error -xerror -y -i " + velmor_test::Quote(APath) +
                               " -f s16le -ac 2 -ar 44100 " + velmor_test::Quote(out) + " 2>" +
                               velmor_test::Quote(Rig.Path("decoder.log"))) ||
        fs::file_size(Rig.Path("decoder.log")) != 0)
      return {};
    return velmor_test::ReadFile(out);
  }
  long long DecodedFrames(const std::string& APath) { return static_cast<long long>(Decoded(APath).size() / 4); }
  // The next Record (a WAV take, an entry playing) records, says nothing, and its take is kept.
  void ExpectTheNextRecordRecords() {
    Rig.Env.Dialogs->Clear();
    Record(Rig.Path("next.wav"), fWav);
    ASSERT_TRUE(Form().Recording);
    Rig.RunFor(300);
    EXPECT_TRUE(RecordedMoreThan(4410));
    CloseRecording();
    EXPECT_TRUE(Rig.Messages().empty()) << Rig.Messages()[0];
    EXPECT_GT(DecodedFrames(Rig.Path("next.wav")), 4410);
    fs::remove(Rig.Path("next.wav"));
  }

  playback_test::TPlaybackRig Rig;
};

// The capture device refuses to start: Record pressed while an entry plays, or armed first and
// then Play. The box says why; nothing records, nothing is left armed, no file of a header
// alone is left, the entry plays on, and the next try asks the device again.
TEST_F(RecordingRig, ACaptureDeviceThatRefusesToStartLeavesNoRecording) {
  AddSong();
  const std::string take = Rig.Path("take.wav");
  for (const bool armedFirst : {false, true}) {
    SCOPED_TRACE(armedFirst ? "armed, then Play" : "Record while playing");
    Rig.Env.Dialogs->Clear();
    if (armedFirst) {
      Record(take, fWav);
      ASSERT_TRUE(Form().WillRec);
    }
    Rig.Devices.Backend->InjectFailure(winmm::WaveOp::Start, winmm::MMSYSERR_ERROR);
    const std::size_t starts = Rig.Devices.CountEvents("in.start");
    Play();
    if (!armedFirst) Record(take, fWav);
    EXPECT_EQ(Rig.Devices.CountEvents("in.start"), starts + 1);
    EXPECT_EQ(Rig.Messages(), std::vector<std::string>{"Can't start audio device. - 1 - 1"});
    ExpectNoRecording();
    EXPECT_TRUE(Rig.Playing());
    EXPECT_FALSE(fs::exists(take));
    // Record again: the device is asked again and records.
    Rig.Env.Dialogs->Clear();
    if (armedFirst) {
      Stop();
      Record(take, fWav);
      Play();
    } else {
      Record(take, fWav);
    }
    ASSERT_TRUE(Form().Recording);
    EXPECT_TRUE(Form().SpBtnRec->GetDown());
    Rig.RunFor(300);
    EXPECT_TRUE(RecordedMoreThan(4410));
    CloseRecording();
    EXPECT_TRUE(Rig.Messages().empty()) << Rig.Messages()[0];
    ExpectNoRecording(true);
    EXPECT_GT(DecodedFrames(take), 4410);
    Stop();
    fs::remove(take);
  }
}

// A folder of AKBytes; unmounted when it goes.
class TSmallFolder {
 public:
  TSmallFolder(const std::string& APath, int AKBytes) : FPath(APath) {
    fs::create_directories(APath);
    Mounted = velmor_test::RunQuiet("mount -t tmpfs -o size=" + std::to_string(AKBytes) + "k,mode=0700 tmpfs " +
                                    velmor_test::Quote(APath) + " 2>/dev/null");
  }
  ~TSmallFolder() {
    if (Mounted) velmor_test::RunQuiet("umount " + velmor_test::Quote(FPath));
  }
  TSmallFolder(const TSmallFolder&) = delete;
  TSmallFolder& operator=(const TSmallFolder&) = delete;
  bool Mounted = false;

 private:
  std::string FPath;
};

// The folder a recording goes to fills up while it records: a WAV take in its own folder, a
// FLAC take whose temporary WAV fills the temporary folder, an Ogg take; with an entry playing
// or with Play pressed for the recording alone. The box says why, the recording is over and
// the window shows it, what was written is kept whole with its sizes right (a FLAC take
// converted), and the next Record records.
TEST_F(RecordingRig, ARecordingWhoseFolderFillsUpEndsAndKeepsWhatItWrote) {
  const struct {
    const char* Case;
    int Filter;
    const char* Ext;
    bool TempFills;  // else the take's own folder
    bool EntryPlays;
  } cases[] = {
      {"WAV, Play for the recording alone", fWav, ".wav", false, false},
      {"WAV, an entry playing", fWav, ".wav", false, true},
      {"FLAC, the temporary folder fills", fFlac, ".flac", true, true},
      {"Ogg", fOgg, ".ogg", false, true},
  };
  const velmor_test::Bytes captured = CaptureFromFile(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Rig.Env.Dialogs->Clear();
    const std::string folder = c.TempFills ? Rig.Path("Temp") : Rig.Path("small");
    // Vorbis at its default quality takes some 2 KB a second of these tones.
    TSmallFolder small(folder, c.Filter == fOgg ? 8 : 300);
    if (!small.Mounted) GTEST_SKIP() << "a small tmpfs folder cannot be mounted here (mount needs root)";
    const std::string take = (c.TempFills ? Rig.Path("take") : folder + "/take") + c.Ext;
    StartTake(take, c.Filter, c.EntryPlays);
    ASSERT_TRUE(Form().Recording);
    ASSERT_TRUE(Rig.RunUntil([&] { return !Rig.Messages().empty() && !Form().Recording && !Form().ClosingRec; }, 8000));
    const auto messages = Rig.Messages();
    ASSERT_FALSE(messages.empty());
    const std::string written = c.TempFills ? Form().TempRecordFile() : take;
    EXPECT_EQ(messages[0].rfind("Can't write file : " + written + " . (No space left on device) - ", 0), 0u)
        << messages[0];
    EXPECT_EQ(messages.size(), 1u) << messages.back();
    ExpectNoRecording(true);
    EXPECT_EQ(Form().SpBtnPlay->GetDown(), c.EntryPlays);
    EXPECT_EQ(Rig.Playing(), c.EntryPlays);
    if (!c.EntryPlays) {
      EXPECT_TRUE(Rig.Stopped());
    }
    // What was written, whole: its sizes those of what it holds, the captured sound from the
    // first frame.
    ASSERT_TRUE(fs::exists(take));
    const velmor_test::Bytes decoded = Decoded(take);
    ASSERT_GT(decoded.size(), 44100u);
    if (c.Filter == fOgg) {
      EXPECT_LT(decoded.size(), captured.size());
    } else {
      ASSERT_LT(decoded.size(), captured.size());
      EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), captured.begin()));
    }
    if (c.Filter == fWav) {
      const riff::WaveLayout layout = riff::ReadWaveFile(take);
      EXPECT_EQ(layout.dataLength, decoded.size());
      EXPECT_EQ(layout.Find("data")->size, decoded.size());
      EXPECT_EQ(layout.fileSize, layout.dataOffset + decoded.size());
    }
    EXPECT_FALSE(fs::exists(Form().TempRecordFile()));
    // The next Record records.
    if (c.EntryPlays) {
      ASSERT_NO_FATAL_FAILURE(ExpectTheNextRecordRecords());
      Stop();
    }
    fs::remove(take);
  }
}

// The capture device goes away in the middle of a take (unplugged): a WAV take with Play
// pressed for it alone or beside an entry, a FLAC take, an Ogg take. The box says why, the
// recording is over as after a full folder and the window shows it, what was recorded is kept
// whole (the FLAC take converted), and the next Record records from the device found again.
TEST_F(RecordingRig, ACaptureDeviceLostMidTakeEndsTheRecordingAndKeepsWhatItRecorded) {
  const struct {
    const char* Case;
    int Filter;
    const char* Ext;
    bool EntryPlays;
  } cases[] = {
      {"WAV, Play for the recording alone", fWav, ".wav", false},
      {"WAV, an entry playing", fWav, ".wav", true},
      {"FLAC", fFlac, ".flac", true},
      {"Ogg", fOgg, ".ogg", true},
  };
  const std::string kBox =
      "Can't record from audio device. - 6 - 6\n\nThe audio device is not there any more (unplugged or switched off).";
  const velmor_test::Bytes captured = CaptureFromFile(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Rig.Env.Dialogs->Clear();
    const std::string take = Rig.Path("take") + c.Ext;
    const std::uint64_t before = Rig.Devices.Backend->CapturedBytes();
    StartTake(take, c.Filter, c.EntryPlays);
    ASSERT_TRUE(Form().Recording);
    // Half a second captured (the encoder of an Ogg take holds some of it until the end).
    ASSERT_TRUE(Rig.RunUntil([&] { return Rig.Devices.Backend->CapturedBytes() > before + 4 * 44100 / 2; }, 5000));
    Rig.Devices.Backend->InjectLoss(winmm::WaveDirection::Input, 1);
    ASSERT_TRUE(Rig.RunUntil([&] { return !Rig.Messages().empty() && !Form().Recording && !Form().ClosingRec; }, 8000));
    const auto messages = Rig.Messages();
    ASSERT_EQ(messages.size(), 1u) << messages.back();
    EXPECT_EQ(messages[0], kBox);
    ExpectNoRecording(c.Filter != fFlac);
    EXPECT_FALSE(Form().Progress);
    EXPECT_EQ(Form().SpBtnPlay->GetDown(), c.EntryPlays);
    EXPECT_EQ(Rig.Playing(), c.EntryPlays);
    if (!c.EntryPlays) {
      EXPECT_TRUE(Rig.Stopped());
    }
    // What was recorded up to the loss, whole, from the first frame.
    const velmor_test::Bytes decoded = Decoded(take);
    ASSERT_GE(decoded.size(), 4u * 44100 / 4);
    ASSERT_LT(decoded.size(), captured.size());
    if (c.Filter != fOgg) {
      EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), captured.begin()));
    }
    if (c.Filter == fWav) {
      const riff::WaveLayout layout = riff::ReadWaveFile(take);
      EXPECT_EQ(layout.dataLength, decoded.size());
      EXPECT_EQ(layout.fileSize, layout.dataOffset + decoded.size());
    }
    EXPECT_FALSE(fs::exists(Form().TempRecordFile()));
    // The next Record records.
    Rig.Env.Dialogs->Clear();
    if (!c.EntryPlays) {
      if (Form().LBoxFiles->count() == 0) AddSong();
      Play();
    }
    Record(Rig.Path("next.wav"), fWav);
    ASSERT_TRUE(Form().Recording);
    EXPECT_TRUE(RecordedMoreThan(4410));
    CloseRecording();
    EXPECT_TRUE(Rig.Messages().empty()) << Rig.Messages()[0];
    EXPECT_GT(DecodedFrames(Rig.Path("next.wav")), 4410);
    fs::remove(Rig.Path("next.wav"));
    Stop();
    fs::remove(take);
  }
}

// The same on ALSA, in real time, with ALSA's default capture device one that reports itself
// disconnected half a second into the take (the tests' own plugin, named by a private
// .asoundrc), as the user's first start records from it: a WAV take and a FLAC take, Play
// pressed for the recording alone. The box says why, the window shows the recording over and
// stopped, and the take holds what was recorded, whole.
TEST(RecordingOnAlsa, ACaptureDeviceGoneMidTakeEndsTheRecordingAndKeepsTheTake) {
  const std::string kBox =
      "Can't record from audio device. - 6 - 6\n\nThe audio device is not there any more (unplugged or switched off).";
  for (const int filter : {fWav, fFlac}) {
    SCOPED_TRACE(filter == fWav ? "WAV" : "FLAC");
    TAppEnvironment env;
    winmm::test::TAlsaDevices alsa(winmm::test::AlsaLostDevice("gone", 22050) +
                                   "pcm.!default { type asym playback.pcm \"null\" capture.pcm \"gone\" }\n");
    WriteSettings(DefaultSettingsLines());  // nothing asked at the first tick
    TForm1Player form;
    form.show();
    ASSERT_EQ(form.ALAudioIn.GetDevice().GetDeviceName(), "Default");
    const std::string take = (env.Dir / "take") + (filter == fWav ? ".wav" : ".flac");
    env.Dialogs->Answer(TFFileDialogAnswer{true, {take}, filter});
    FormsGuarded([&] { form.SpBtnRec->click(); });
    ASSERT_TRUE(form.WillRec);
    FormsGuarded([&] { form.SpBtnPlay->click(); });
    ASSERT_TRUE(form.Recording);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(!env.Dialogs->Messages().empty() && !form.Recording && !form.ClosingRec) &&
           std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      TAuMainThread::Instance().ProcessQueue();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(env.Dialogs->Messages(), std::vector<std::string>{kBox});
    EXPECT_FALSE(form.Recording);
    EXPECT_FALSE(form.SpBtnRec->GetDown());
    EXPECT_TRUE(form.SpBtnStop->GetDown());
    EXPECT_FALSE(form.SpBtnPlay->GetDown());
    EXPECT_FALSE(fs::exists(form.TempRecordFile()));
    // The tone the device recorded before it went, and nothing after.
    const std::string raw = env.Dir / "decoded.raw";
    ASSERT_TRUE(velmor_test::RunQuiet("ffmpeg -v error -xerror -y -i " + velmor_test::Quote(take) +
                                      " -f s16le -ac 2 -ar 44100 " + velmor_test::Quote(raw)));
    const velmor_test::Bytes decoded = velmor_test::ReadFile(raw);
    EXPECT_GE(decoded.size(), 4u * 1024);
    EXPECT_LE(decoded.size(), 4u * 22050);
    EXPECT_TRUE(std::any_of(decoded.begin(), decoded.end(), [](std::uint8_t b) { return b != 0; }));
    if (filter == fWav) {
      const riff::WaveLayout layout = riff::ReadWaveFile(take);
      EXPECT_EQ(layout.dataLength, decoded.size());
      EXPECT_EQ(layout.fileSize, layout.dataOffset + decoded.size());
    }
  }
}

// The capture device or the recorder's file refuses, while an entry plays: at the device's
// open when Record is pressed, at its stop when the recording is closed, and a take whose
// folder is read-only (WAV, Ogg). The box gives the reason; the recording is over and the
// window says so; a take begun keeps what it recorded; the next Record records.
TEST_F(RecordingRig, ARefusedCaptureOrRecorderFileLeavesOneStateAndTheNextRecordWorks) {
  enum TStage { sRecord, sClose };
  const struct {
    const char* Case;
    TStage Stage;
    winmm::WaveOp Op;  // injected at that stage; Reset: none
    bool ReadOnly;     // the take's folder
    int Filter;
    const char* Ext;
    std::string Box;  // the box's text begins so
  } cases[] = {
      {"capture open refused", sRecord, winmm::WaveOp::Open, false, fWav, ".wav", "Can't open audio device. - 1 - 1"},
      {"capture takes no buffer", sRecord, winmm::WaveOp::AddBuffer, false, fWav, ".wav",
       "Can't record from audio device. - 1 - 1"},
      {"capture stop refused", sClose, winmm::WaveOp::Reset, false, fWav, ".wav",
       "Can't restart audio device. - 1 - 1"},
      {"capture stop refused, FLAC", sClose, winmm::WaveOp::Reset, false, fFlac, ".flac",
       "Can't restart audio device. - 1 - 1"},
      {"WAV into a read-only folder", sRecord, winmm::WaveOp::Caps, true, fWav, ".wav", "Can't open file : "},
      {"Ogg into a read-only folder", sRecord, winmm::WaveOp::Caps, true, fOgg, ".ogg", "Cannot create "},
  };
  const velmor_test::Bytes captured = CaptureFromFile(4);
  AddSong();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Rig.Env.Dialogs->Clear();
    const std::string folder = Rig.Path(c.ReadOnly ? "locked" : "takes");
    fs::create_directories(folder);
    bool locked = false;
    if (c.ReadOnly) {
      locked =
          velmor_test::RunQuiet("mount -t tmpfs -o ro,size=64k tmpfs " + velmor_test::Quote(folder) + " 2>/dev/null");
      if (!locked) GTEST_SKIP() << "a read-only tmpfs folder cannot be mounted here (mount needs root)";
    }
    const std::string take = folder + "/take" + c.Ext;
    Play();
    // Every buffer of the start refused, for a device that takes none.
    const int refusals = c.Op == winmm::WaveOp::AddBuffer ? TALAudioIn::BuffersInFlight : 1;
    if (c.Stage == sRecord && !c.ReadOnly) Rig.Devices.Backend->InjectFailure(c.Op, winmm::MMSYSERR_ERROR, refusals);
    Record(take, c.Filter);
    if (c.Stage == sClose) {
      ASSERT_TRUE(Form().Recording);
      Rig.RunFor(500);
      EXPECT_TRUE(RecordedMoreThan(44100 * 4 / 10));
      Rig.Devices.Backend->InjectFailure(c.Op, winmm::MMSYSERR_ERROR);
      CloseRecording();
    }
    ASSERT_TRUE(Rig.RunUntil([&] { return !Rig.Messages().empty() && !Form().Recording && !Form().ClosingRec; }, 3000));
    const auto messages = Rig.Messages();
    ASSERT_EQ(messages.size(), 1u) << messages.back();
    EXPECT_EQ(messages[0].rfind(c.Box, 0), 0u) << messages[0];
    ExpectNoRecording(c.Stage == sClose || c.ReadOnly);
    EXPECT_FALSE(Form().Progress);
    EXPECT_TRUE(Rig.Playing());
    EXPECT_FALSE(fs::exists(Form().TempRecordFile()));
    if (c.Stage == sClose) {
      // What was recorded is kept, whole.
      const velmor_test::Bytes decoded = Decoded(take);
      EXPECT_GE(decoded.size(), 4u * 44100 * 4 / 10);
      EXPECT_TRUE(decoded.size() <= captured.size() && std::equal(decoded.begin(), decoded.end(), captured.begin()));
    } else {
      EXPECT_FALSE(fs::exists(take));
    }
    // The next Record records.
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextRecordRecords());
    Stop();
    if (locked) velmor_test::RunQuiet("umount " + velmor_test::Quote(folder));
    fs::remove_all(folder);
  }
}

// The folder of a converted take fills up while the recording is converted at its close, for
// every format that is converted. The box says the take could not be saved, why, and where the
// recording is kept; that WAV holds the whole recording; no half-made take is left; the next
// Record records.
TEST_F(RecordingRig, AConversionWhoseFolderFillsUpKeepsTheRecordingAndLeavesNoHalfMadeFile) {
  const struct {
    int Filter;
    const char* Ext;
  } formats[] = {{fTta, ".tta"}, {fFlac, ".flac"}, {fApe, ".ape"}, {fMpc, ".mpc"}, {fWv, ".wv"}, {fWma, ".wma"}};
  const velmor_test::Bytes captured = CaptureFromFile(4);
  AddSong();
  for (const auto& f : formats) {
    SCOPED_TRACE(f.Ext);
    Rig.Env.Dialogs->Clear();
    const std::string folder = Rig.Path("small");
    TSmallFolder small(folder, 16);
    if (!small.Mounted) GTEST_SKIP() << "a small tmpfs folder cannot be mounted here (mount needs root)";
    const std::string take = folder + "/take" + f.Ext;
    Play();
    Record(take, f.Filter);
    ASSERT_TRUE(Form().Recording);
    Rig.RunFor(1000);
    EXPECT_TRUE(RecordedMoreThan(44100 * 9 / 10));
    CloseRecording();
    ASSERT_TRUE(Rig.RunUntil([&] { return !Form().ClosingRec && !Rig.Messages().empty(); }, 20000));
    const auto messages = Rig.Messages();
    ASSERT_EQ(messages.size(), 1u) << messages.back();
    const std::string kept = Rig.Path("Users/Public/Velmor4/RippedFiles/take.wav");
    EXPECT_EQ(messages[0].rfind("Velmor was unable to save the recorded audio file.\n", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("The recording is kept in " + kept + "."), std::string::npos) << messages[0];
    const velmor_test::Bytes decoded = Decoded(kept);
    EXPECT_GE(decoded.size(), 4u * 44100 * 9 / 10);
    EXPECT_TRUE(decoded.size() <= captured.size() && std::equal(decoded.begin(), decoded.end(), captured.begin()));
    EXPECT_FALSE(fs::exists(take));
    ExpectNoRecording();
    EXPECT_FALSE(Form().Progress);
    EXPECT_TRUE(Rig.Playing());
    EXPECT_FALSE(fs::exists(Form().TempRecordFile()));
    // The next Record records.
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextRecordRecords());
    fs::remove(kept);
    Stop();
  }
}

// A converted take over an earlier file of its name (Yes to replacing): where the folder fills
// up during the conversion, the earlier file is kept whole under its name, the recording kept
// as WAV and said, nothing half-made left; where there is room, the take replaces it whole
// only at the end of its conversion. Every converted format.
TEST_F(RecordingRig, AConvertedTakeOverAnEarlierFileReplacesItOnlyWhenWhole) {
  const struct {
    int Filter;
    const char* Ext;
  } formats[] = {{fTta, ".tta"}, {fFlac, ".flac"}, {fApe, ".ape"}, {fMpc, ".mpc"}, {fWv, ".wv"}, {fWma, ".wma"}};
  const velmor_test::Bytes captured = CaptureFromFile(4);
  AddSong();
  const velmor_test::Bytes earlier = velmor_test::Ramp(6000);
  for (const auto& f : formats) {
    for (const bool fills : {true, false}) {
      SCOPED_TRACE(std::string(f.Ext) + (fills ? ", the folder fills" : ", room enough"));
      Rig.Env.Dialogs->Clear();
      const std::string folder = Rig.Path("small");
      TSmallFolder small(folder, fills ? 16 : 4096);
      if (!small.Mounted) GTEST_SKIP() << "a small tmpfs folder cannot be mounted here (mount needs root)";
      const std::string take = folder + "/take" + f.Ext;
      velmor_test::WriteFile(take, earlier);
      Play();
      Rig.Env.Dialogs->Answer(TFFileDialogAnswer{true, {take}, f.Filter});
      Rig.Env.Dialogs->Answer(mrYes);  // replace the earlier file
      Rig.UserClick(Form().SpBtnRec);
      ASSERT_TRUE(Form().Recording);
      Rig.Env.Dialogs->Clear();
      Rig.RunFor(1000);
      EXPECT_TRUE(RecordedMoreThan(44100 * 9 / 10));
      CloseRecording();
      // Until the conversion's end the earlier file is whole under its name.
      bool kept = true;
      ASSERT_TRUE(Rig.RunUntil(
          [&] {
            if (Form().ClosingRec) kept = kept && velmor_test::ReadFile(take) == earlier;
            return !Form().ClosingRec;
          },
          20000));
      EXPECT_TRUE(kept);
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"take" + std::string(f.Ext)});
      const auto messages = Rig.Messages();
      if (fills) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("Velmor was unable to save the recorded audio file.\n", 0), 0u) << messages[0];
        const std::string kept = Rig.Path("Users/Public/Velmor4/RippedFiles/take.wav");
        EXPECT_NE(messages[0].find("The recording is kept in " + kept + "."), std::string::npos) << messages[0];
        EXPECT_TRUE(velmor_test::ReadFile(take) == earlier);
        fs::remove(kept);
      } else {
        EXPECT_TRUE(messages.empty()) << messages[0];
        const velmor_test::Bytes decoded = Decoded(take);
        EXPECT_GE(decoded.size(), 4u * 44100 * 9 / 10);
        if (f.Filter != fMpc && f.Filter != fWma) {
          EXPECT_TRUE(decoded.size() <= captured.size() &&
                      std::equal(decoded.begin(), decoded.end(), captured.begin()));
        }
      }
      ExpectNoRecording();
      EXPECT_FALSE(fs::exists(Form().TempRecordFile()));
      fs::remove(take);
      Stop();
      if (HasFailure()) return;
    }
  }
}

// A take into a folder that is read-only, full from the start or filling up in the middle (WAV
// and Ogg, written as they record), or whose Ogg file cannot take its last pages at the close;
// and a converted take whose folder is read-only or full when it is converted at its close, in
// every converted format. The box keeps the recorder's or the writer's text and says the
// system's reason; the recording is over and the window says so; nothing half-made is left
// where the user got no take; the next Record records.
TEST_F(RecordingRig, ABoxForAFullOrReadOnlyFolderSaysTheSystemsReason) {
  enum TStage { ReadOnly, FullAtOpen, FullHalfWay, LastWriteRefused };
  const struct {
    const char* Case;
    int Filter;
    const char* Ext;
    TStage Stage;
  } cases[] = {
      {"WAV, read-only", fWav, ".wav", ReadOnly},
      {"WAV, full from the start", fWav, ".wav", FullAtOpen},
      {"WAV, full half way", fWav, ".wav", FullHalfWay},
      {"Ogg, read-only", fOgg, ".ogg", ReadOnly},
      {"Ogg, full from the start", fOgg, ".ogg", FullAtOpen},
      {"Ogg, full half way", fOgg, ".ogg", FullHalfWay},
      {"Ogg, its last pages refused", fOgg, ".ogg", LastWriteRefused},
      {"TTA converted, read-only", fTta, ".tta", ReadOnly},
      {"TTA converted, full", fTta, ".tta", FullAtOpen},
      {"FLAC converted, read-only", fFlac, ".flac", ReadOnly},
      {"FLAC converted, full", fFlac, ".flac", FullAtOpen},
      {"APE converted, read-only", fApe, ".ape", ReadOnly},
      {"APE converted, full", fApe, ".ape", FullAtOpen},
      {"MPC converted, read-only", fMpc, ".mpc", ReadOnly},
      {"MPC converted, full", fMpc, ".mpc", FullAtOpen},
      {"WV converted, read-only", fWv, ".wv", ReadOnly},
      {"WV converted, full", fWv, ".wv", FullAtOpen},
      {"WMA converted, read-only", fWma, ".wma", ReadOnly},
      {"WMA converted, full", fWma, ".wma", FullAtOpen},
  };
  CaptureFromFile(4);
  AddSong();
  Play();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Rig.Env.Dialogs->Clear();
    velmor_test::TTmpfs folder(Rig.Path("takes"), "1m");
    if (!folder.Mounted) GTEST_SKIP() << folder.Why;
    const std::string take = (folder.Folder / (std::string("take") + c.Ext)).string();
    const bool converted = c.Filter != fWav && c.Filter != fOgg;
    const auto block = [&] {
      if (c.Stage == ReadOnly) {
        ASSERT_TRUE(folder.ReadOnly(true));
      } else {
        ASSERT_TRUE(folder.Fill());
      }
    };
    // A converted take is recorded in the temporary folder: its own folder is blocked at the close.
    if (!converted && (c.Stage == ReadOnly || c.Stage == FullAtOpen)) block();
    Record(take, c.Filter);
    if (converted || c.Stage == FullHalfWay || c.Stage == LastWriteRefused) {
      ASSERT_TRUE(Form().Recording);
      Rig.RunFor(300);
      if (c.Filter == fOgg) {
        // Some pages of sound after the headers.
        EXPECT_TRUE(Rig.RunUntil([&] { return fs::exists(take) && fs::file_size(take) > 6000; }, 5000));
      } else {
        EXPECT_TRUE(RecordedMoreThan(44100 / 2));
      }
      if (c.Stage == FullHalfWay) block();
      if (converted) {
        block();
        CloseRecording();
      } else if (c.Stage == LastWriteRefused) {
        codec_test::LimitFileSize(static_cast<std::int64_t>(fs::file_size(take)));
        CloseRecording();
      }
    }
    const bool ended = Rig.RunUntil(
        [&] { return !Rig.Messages().empty() && !Form().Recording && !Form().ClosingRec && !Form().Progress; }, 20000);
    codec_test::LimitFileSize(-1);
    ASSERT_TRUE(ended);
    const auto messages = Rig.Messages();
    ASSERT_EQ(messages.size(), 1u) << messages.back();
    const std::string reason = c.Stage == ReadOnly           ? "Read-only file system"
                               : c.Stage == LastWriteRefused ? "File too large"
                                                             : "No space left on device";
    if (converted) {
      // "Velmor was unable to save the recorded audio file.", the writer's failure, where the
      // recording is kept.
      const std::string unable = "Velmor was unable to save the recorded audio file.\n";
      EXPECT_EQ(messages[0].rfind(unable, 0), 0u) << messages[0];
      const std::size_t end = messages[0].find("\nThe recording is kept in ");
      const std::string why = messages[0].substr(unable.size(), end - unable.size());
      EXPECT_TRUE(why == reason || why.find("(" + reason + ")") != std::string::npos) << why;
      EXPECT_FALSE(fs::exists(take));
      const std::string kept = Rig.Path("Users/Public/Velmor4/RippedFiles/take.wav");
      EXPECT_GT(DecodedFrames(kept), 44100 / 2);
      fs::remove(kept);
    } else {
      std::string expected;
      if (c.Filter == fWav) {
        const char* text = c.Stage == ReadOnly     ? "Can't open file : "
                           : c.Stage == FullAtOpen ? "Can't set format : "
                                                   : "Can't write file : ";
        const char* code = c.Stage == ReadOnly ? "2147762287 - 8004406f" : "2147762286 - 8004406e";
        expected = text + take + " . (" + reason + ") - " + code;
      } else if (c.Stage == ReadOnly) {
        expected = "Cannot create " + take + ". (" + reason + ")";
      } else {
        expected = "Can't write file : " + take + " . (" + reason + ") - " +
                   (c.Stage == LastWriteRefused ? "27 - 1b" : "28 - 1c");
      }
      EXPECT_EQ(messages[0], expected);
      if (c.Stage == ReadOnly || c.Stage == FullAtOpen) {
        EXPECT_EQ(folder.Listing(), std::vector<std::string>{}) << "no take was made";
      } else {
        EXPECT_GT(DecodedFrames(take), 44100 / 2) << "what was recorded is kept whole";
      }
    }
    ExpectNoRecording(true);
    EXPECT_FALSE(Form().Progress);
    EXPECT_TRUE(Rig.Playing());
    EXPECT_FALSE(fs::exists(Form().TempRecordFile()));
    // The next Record records.
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextRecordRecords());
    if (c.Stage == ReadOnly) {
      ASSERT_TRUE(folder.ReadOnly(false));
    }
  }
}

// A recording that ended before its first buffer, left in the temporary folder by a session
// that ended at once: its header alone, as each writer leaves it. Removed at the next start
// without a word (a leftover with sound in it is kept and announced).
TEST(RecordingFailures, ALeftoverWithOnlyItsHeaderIsRemovedQuietly) {
  TAppEnvironment env;
  const std::string leftover = env.Dir / "Temp/VelmorM4Record.wav";
  // The recorder's file layer, never released (a 46-byte header, its sizes unwritten).
  const auto recorders = [&leftover] {
    avifile::PAVIFILE file;
    avifile::PAVISTREAM stream;
    avifile::AVISTREAMINFOA info;
    info.fccType = avifile::streamtypeAUDIO;
    const std::uint8_t record[18] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
    ASSERT_EQ(avifile::AVIFileOpenW(file, leftover, avifile::OF_CREATE | avifile::OF_WRITE), avifile::AVIERR_OK);
    ASSERT_EQ(avifile::AVIFileCreateStream(file, stream, info), avifile::AVIERR_OK);
    ASSERT_EQ(avifile::AVIStreamSetFormat(stream, 0, record, sizeof record), avifile::AVIERR_OK);
    const velmor_test::Bytes left = velmor_test::ReadFile(leftover);
    avifile::AVIStreamRelease(stream);
    avifile::AVIFileRelease(file);
    velmor_test::WriteFile(leftover, left);
  };
  const struct {
    const char* Case;
    std::function<void()> Make;
    std::uintmax_t Size;
  } cases[] = {
      {"the recorder's header, sizes unwritten", recorders, 46},
      {"a plain 44-byte header", [&leftover] { velmor_test::WriteFile(leftover, velmor_test::Wav({}, 16, 2, 44100)); },
       44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    env.Dialogs->Clear();
    fs::create_directories(env.Dir / "Temp");
    c.Make();
    ASSERT_EQ(fs::file_size(leftover), c.Size);
    {
      TStartupForm form;
      form.show();
      EXPECT_TRUE(env.Dialogs->Messages().empty()) << env.Dialogs->Messages()[0];
      EXPECT_FALSE(fs::exists(leftover));
      std::error_code ec;
      EXPECT_TRUE(fs::is_empty(ShellRippedFolder(), ec) || ec);
    }
  }
}

// A WAV or Ogg take over an earlier file that answered Yes to its replacing, where the take does
// not happen: the device refuses to start, takes no buffer, or the folder is full before the
// first data. The earlier file is whole under its name, nothing else is left beside it, and the
// next Record records.
TEST_F(RecordingRig, ATakeThatDoesNotHappenGivesTheEarlierFileBack) {
  enum TFailure { StartRefused, NoBuffer, FullAtOpen };
  const struct {
    const char* Case;
    int Filter;
    const char* Ext;
    TFailure Failure;
  } cases[] = {
      {"WAV, start refused", fWav, ".wav", StartRefused}, {"WAV, no buffer taken", fWav, ".wav", NoBuffer},
      {"WAV, folder full", fWav, ".wav", FullAtOpen},     {"Ogg, start refused", fOgg, ".ogg", StartRefused},
      {"Ogg, no buffer taken", fOgg, ".ogg", NoBuffer},   {"Ogg, folder full", fOgg, ".ogg", FullAtOpen},
  };
  CaptureFromFile(4);
  AddSong();
  Play();
  const velmor_test::Bytes earlier = velmor_test::Ramp(6000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Rig.Env.Dialogs->Clear();
    velmor_test::TTmpfs folder(Rig.Path("takes"), "1m");
    if (!folder.Mounted) GTEST_SKIP() << folder.Why;
    const std::string name = std::string("take") + c.Ext;
    const std::string take = (folder.Folder / name).string();
    velmor_test::WriteFile(take, earlier);
    if (c.Failure == FullAtOpen) {
      ASSERT_TRUE(folder.Fill());
    } else if (c.Failure == StartRefused) {
      Rig.Devices.Backend->InjectFailure(winmm::WaveOp::Start, winmm::MMSYSERR_ERROR);
    } else {
      Rig.Devices.Backend->InjectFailure(winmm::WaveOp::AddBuffer, winmm::MMSYSERR_ERROR,
                                         TALAudioIn::BuffersInFlight);
    }
    Rig.Env.Dialogs->Answer(TFFileDialogAnswer{true, {take}, c.Filter});
    Rig.Env.Dialogs->Answer(mrYes);  // replace the earlier file
    Rig.UserClick(Form().SpBtnRec);
    const std::string asked = "File name already exists! Do you want to replace existing file \" " + name + " \"?";
    ASSERT_TRUE(Rig.RunUntil(
        [&] { return Rig.Messages().size() > 1 && !Form().Recording && !Form().ClosingRec && !Form().Progress; }, 5000));
    EXPECT_EQ(Rig.Messages()[0], asked);
    EXPECT_EQ(Rig.Messages().size(), 2u) << Rig.Messages().back();
    ExpectNoRecording(true);
    EXPECT_TRUE(velmor_test::ReadFile(take) == earlier);
    EXPECT_EQ(folder.Listing(), std::vector<std::string>{name});
    folder.Unfill();
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextRecordRecords());
  }
}

// A WAV or Ogg take over an earlier file that records replaces it, as the user answered, and
// leaves nothing beside it.
TEST_F(RecordingRig, ATakeThatRecordsReplacesTheEarlierFile) {
  const velmor_test::Bytes captured = CaptureFromFile(4);
  AddSong();
  Play();
  const velmor_test::Bytes earlier = velmor_test::Ramp(6000);
  for (const auto& [filter, ext] : {std::pair{fWav, ".wav"}, std::pair{fOgg, ".ogg"}}) {
    SCOPED_TRACE(ext);
    Rig.Env.Dialogs->Clear();
    const std::string folder = Rig.Path("takes");
    fs::create_directories(folder);
    const std::string take = folder + "/take" + ext;
    velmor_test::WriteFile(take, earlier);
    Rig.Env.Dialogs->Answer(TFFileDialogAnswer{true, {take}, filter});
    Rig.Env.Dialogs->Answer(mrYes);
    Rig.UserClick(Form().SpBtnRec);
    ASSERT_TRUE(Form().Recording);
    EXPECT_EQ(Rig.Messages(), std::vector<std::string>{"File name already exists! Do you want to replace existing "
                                                       "file \" take" + std::string(ext) + " \"?"});
    Rig.Env.Dialogs->Clear();
    Rig.RunFor(500);
    if (filter == fOgg) {
      EXPECT_TRUE(Rig.RunUntil([&] { return fs::exists(take) && fs::file_size(take) > 6000; }, 5000));
    } else {
      EXPECT_TRUE(RecordedMoreThan(44100 / 4));
    }
    CloseRecording();
    EXPECT_TRUE(Rig.Messages().empty()) << Rig.Messages()[0];
    ExpectNoRecording(true);
    EXPECT_GT(DecodedFrames(take), 44100 / 4);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"take" + std::string(ext)});
    fs::remove_all(folder);
  }
}

}  // namespace recording_failures_test
