// Recording through the window on the virtual input, in manual time: arming with the save
// dialog, the recorder for each format, the file written directly or through the temporary
// WAV and its conversion, the refusals while busy, and a conversion that fails.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppFixtures.h"
#include "app/Unit2Prop.h"
#include "platform/forms/FormsModal.h"
#include "platform/forms/FormsAbort.h"
#include "audio_files/ACS_FLAC.h"
#include "audio_files/ACS_MAC.h"
#include "audio_files/ACS_MPC.h"
#include "audio_files/ACS_TTA.h"
#include "audio_files/ACS_Vorbis.h"
#include "audio_files/ACS_WavPack.h"
#include "audio_files/ACS_WinMedia.h"
#include "platform/pack/SLClock.h"
#include "platform/pack/SLMainThread.h"
#include "platform/riff/RiffReader.h"
#include "platform/riff/RiffWriter.h"
#include "audio_files/ACS_MainThread.h"
#include "tests/audio_chain/AudioDeviceFixtures.h"
#include "tests/audio_files/codec_fixtures.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_tones.h"

namespace fs = std::filesystem;

namespace {

// 2205 frames at 44100 Hz is 50 ms, and 20 such steps make 44100 frames, which is one second.
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kFrames = 2205;  // 50 ms per capture buffer and per mixer tick
constexpr int kSteps = 20;               // 1 s

class Recording : public ::testing::Test {
 protected:
  Recording() {
    // Ten buffers more than a test captures are made, so the device never runs out during kSteps
    // buffers.
    Captured = velmor_test::CaptureTones16(std::size_t{kFrames} * (kSteps + 10), kRate);
    const std::string input = Env.Dir / "input.wav";
    riff::WaveWriter writer;
    // The tones are written as 16-bit stereo WAV, and the virtual input device plays that file
    // back as its capture.
    EXPECT_TRUE(writer.Create(input, riff::PcmFormat(kRate, 16, 2)));
    EXPECT_TRUE(writer.Append(Captured.data(), Captured.size()));
    EXPECT_TRUE(writer.Close());
    Devices.Backend->SetCaptureFile(input);

    Form = std::make_unique<TWatchedForm>();
    Form->show();
    // Work queued while the window was shown runs before the record chain is rewired below.
    TSLMainThreadQueue::Instance().ProcessPending();
    // The record mixer runs on the manual clock, and both buffer sizes are kFrames, so one device
    // buffer matches one mixer tick.
    Form->ALAudioRecMixer.SetTickSource(Time);
    Form->ALAudioRecMixer.GetAudioFormat().SetBufferSize(kFrames);
    Form->ALAudioIn.GetAudioFormat().SetBufferSize(kFrames);
    Form->ALAudioIn.GetAudioFormat().SetCountChannels(2);
    Form->ALAudioIn.GetAudioFormat().SetBits(16);
    // Delivered counts the buffers the capture hands on, which Capture waits for.
    Form->ALAudioIn.GetOutputPin().Connect(Delivered.Pin);
    // The record volume at its top: a gain of 1 leaves the samples as captured.
    Form->TrackBarRecVol->SetPosition(0);
  }
  ~Recording() override {
    // Both queues are drained before the window goes and again after, so no queued work is left
    // once the test ends.
    Pump();
    Form.reset();
    Pump();
  }

  static void Pump() {
    TSLMainThreadQueue::Instance().ProcessPending();
    TAuMainThread::Instance().ProcessQueue();
  }
  // Arms a recording to APath in the dialog's format AFilter.
  void Arm(const std::string& APath, int AFilter) {
    // The queued answer is the save dialog's result: accepted, the chosen path and the filter
    // index. SpBtnRecClick consumes it.
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {APath}, AFilter});
    Form->SpBtnRecClick();
  }
  // Capture runs for kSteps buffers: the device fills one, the capture hands it on, the
  // record mixer ticks; time moves on another thread while this one handles the events.
  void Capture() {
    ASSERT_TRUE(Form->Recording);
    const int before = Delivered.Count<TOWSuppliedBufferOperation>();
    for (int k = 1; k <= kSteps; ++k) {
      // For step k the device advances 50000 µs, one buffer. The helper thread waits until buffer
      // k has been delivered and then moves the clock 50 ms, one mixer tick. After the join this
      // thread pumps the queued events.
      std::thread([&] {
        Devices.Backend->Advance(std::chrono::microseconds(50000));
        ASSERT_TRUE(ALWaitUntil([&] { return Delivered.Count<TOWSuppliedBufferOperation>() >= before + k; }));
        Time.Advance(50);
      }).join();
      Pump();
    }
  }
  // Until a conversion has ended.
  void AwaitConversion() {
    // The wait is bounded at 30 seconds, and the assertion after it fails if the conversion has
    // not ended by then.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Form->ClosingRec && std::chrono::steady_clock::now() < end) {
      Pump();
      std::this_thread::yield();
    }
    ASSERT_FALSE(Form->ClosingRec);
  }
  // What was captured: kSteps buffers from the start.
  std::vector<std::uint8_t> Expected() const {
    // Each 16-bit stereo frame takes 4 bytes, so this is 2205 × 20 × 4 = 176400 bytes.
    return {Captured.begin(), Captured.begin() + std::ptrdiff_t{kFrames} * kSteps * 4};
  }
  static std::vector<std::uint8_t> WaveData(const std::string& APath, riff::WaveLayout* ALayout = nullptr) {
    const riff::WaveLayout layout = riff::ReadWaveFile(APath);
    if (ALayout) *ALayout = layout;
    const auto bytes = velmor_test::ReadFile(APath);
    // The sample bytes run from the data chunk's offset to the end of the file.
    return {bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset), bytes.end()};
  }
  // A file decoded to 16-bit WAV by the reference tool.
  std::vector<std::uint8_t> Decoded(const std::string& APath, riff::WaveLayout* ALayout) {
    const std::string out = Env.Dir / "decoded.wav";
    // The old output is removed first, so a decode that fails cannot leave the previous one to be
    // read.
    fs::remove(out);
    EXPECT_TRUE(velmor_test::RunQuiet("flac -d -s -f -o " + velmor_test::Quote(out) + " " + velmor_test::Quote(APath)));
    return WaveData(out, ALayout);
  }
  // Nothing armed, recorded or finished. (CloseRecording may stay enabled after a file
  // written directly; choosing it then only resets.)
  bool Idle() const {
    return !Form->WillRec && !Form->Recording && !Form->ClosingRec && !Form->Progress &&
           Form->SaveRecDlg.FileName.empty() && Form->sRecFileName.empty() && !Form->SpBtnRec->GetDown() &&
           Form->ALWaveLogger.GetFileName().empty() && Form->ALOggLogger.GetFileName().empty();
  }

  TAppEnvironment Env;
  TScopedVirtualDevices Devices;
  TSLManualTickSource Time;
  TALThreadSafeSink Delivered;
  std::vector<std::uint8_t> Captured;
  std::unique_ptr<TWatchedForm> Form;
};

TEST_F(Recording, AWaveRecordingHoldsExactlyTheCapturedFrames) {
  // The path is armed without an extension; the filter appends ".wav".
  const std::string target = Env.Dir / "take.wav";
  Form->SpBtnPlay->SetDown(true);  // playback runs: capture starts at once
  Arm(Env.Dir / "take", fWav);
  ASSERT_TRUE(Form->Recording);
  EXPECT_EQ(Form->sRecFileName, target);
  EXPECT_EQ(Form->ALWaveLogger.GetFileName(), target);
  EXPECT_TRUE(Form->SpBtnRec->GetDown());
  EXPECT_TRUE(Form->MenuCloseRec->isEnabled());
  EXPECT_EQ(Form->Panel1->text().toStdString(), " Record: take.wav");
  Capture();
  Form->MenuCloseRecClick();
  riff::WaveLayout layout;
  const auto data = WaveData(target, &layout);
  EXPECT_EQ(layout.format.sampleRate, kRate);
  EXPECT_EQ(layout.format.channels, 2);
  EXPECT_EQ(data.size(), Expected().size());
  // Byte equality with Expected means no frame was lost, added or changed between capture and
  // file.
  EXPECT_TRUE(data == Expected());
  EXPECT_FALSE(Form->ClosingRec);
  EXPECT_FALSE(Form->Recording);
  EXPECT_EQ(Form->SaveRecDlg.FileName, "");
  EXPECT_EQ(Form->sRExt, ".wav");
  EXPECT_FALSE(Form->SpBtnRec->GetDown());
  EXPECT_EQ(Form->Panel1->text().toStdString(), " FileName: ");
  EXPECT_FALSE(fs::exists(Form->TempRecordFile()));
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

// Applying new properties stops the capture and starts the recording again from nothing: OK
// is refused while a recording runs, and the dialog stays open with the choice.
TEST_F(Recording, PropertiesOKDuringARecordingIsRefusedAndTheRecordingKept) {
  // The dialog is built on the stack for this test alone. The runner picks the 2048-frame buffer
  // and presses OK while it is open, noting whether that closed it.
  TForm2Prop prop(*Form);
  bool stillShown = false;
  const TFModalRunner previous = SetModalRunner([&](QDialog& ADialog) {
    ADialog.show();
    prop.CBoxBuffer->setCurrentIndex(2);
    prop.BtnOK->click();
    stillShown = ADialog.isVisible();
    if (ADialog.isVisible()) ADialog.reject();
    return ADialog.result();
  });
  const std::string target = Env.Dir / "take.wav";
  Form->SpBtnPlay->SetDown(true);  // playback runs: capture starts at once
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {Env.Dir / "take"}, fWav});
  Form->SpBtnRec->click();
  Capture();
  Form->SpBtnProp->click();
  // The runner is restored before the checks, so a failing check cannot leave it in place.
  SetModalRunner(previous);
  EXPECT_TRUE(stillShown);
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Recording in progress"});
  EXPECT_TRUE(Form->Recording);
  EXPECT_FALSE(Form->PropOKStop);
  EXPECT_FALSE(Form->TimerProp->GetEnabled());
  // The buffer list keeps index 1, so the refused choice reached nothing.
  EXPECT_EQ(Form->CBoxBuffer.ItemIndex, 1);
  EXPECT_EQ(Form->ALWaveLogger.GetFileName(), target);
  EXPECT_TRUE(Form->SpBtnPlay->GetDown());
  Form->MenuCloseRec->trigger();
  // The file still holds exactly the 20 captured buffers, so the refused OK cost the recording
  // nothing.
  EXPECT_TRUE(WaveData(target) == Expected());
}

// Where a lossy decode of the captured frames lines up with them best (in frames, within
// AMaxLag), over the first 4096 frames of the left channel; and the error to signal ratio of
// the whole at that offset.
struct TAlignment {
  int Lag = 0;
  // It starts at 1 so that any lag whose ratio is below 1 replaces the default.
  double ErrorRatio = 1;
};
TAlignment Alignment(const std::vector<std::int16_t>& ADecoded, const std::vector<std::int16_t>& ASource,
                     int AMaxLag = 64) {
  // Decoded frame i + ALag is set against source frame i. Samples are interleaved, so channel c of
  // frame f is at index 2f + c. Pairs out of range on either side are skipped. For example, with
  // lag 3, decoded frame 3 meets source frame 0.
  const auto error = [&](int ALag, std::size_t AFrames) {
    double e = 0, p = 0;
    for (std::size_t i = 0; i < AFrames; ++i) {
      const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + ALag;
      if (j < 0 || 2 * static_cast<std::size_t>(j) + 1 >= ADecoded.size() || 2 * i + 1 >= ASource.size()) continue;
      for (std::size_t c = 0; c < 2; ++c) {
        const double d = double(ADecoded[2 * static_cast<std::size_t>(j) + c]) - ASource[2 * i + c];
        e += d * d;
        p += double(ASource[2 * i + c]) * ASource[2 * i + c];
      }
    }
    // With no signal power the ratio is reported as 1, the worst value.
    return p > 0 ? e / p : 1.0;
  };
  TAlignment best;
  // Lags from -64 to 64 are tried on 4096 frames. Strict less-than keeps the lowest lag on a tie.
  for (int lag = -AMaxLag; lag <= AMaxLag; ++lag) {
    const double e = error(lag, 4096);
    if (e < best.ErrorRatio) best = {lag, e};
  }
  // The chosen lag is then scored over every source frame.
  best.ErrorRatio = error(best.Lag, ASource.size() / 2);
  return best;
}

TEST_F(Recording, AnOggRecordingOpensInVorbisfile) {
  const std::string target = Env.Dir / "take.ogg";
  Form->SpBtnPlay->SetDown(true);
  Arm(target, fOgg);
  ASSERT_TRUE(Form->Recording);
  EXPECT_EQ(Form->ALOggLogger.GetFileName(), target);
  // An Ogg recording goes straight to its logger through the Vorbis compressor; the WAV logger is
  // not used.
  EXPECT_EQ(Form->ALWaveLogger.GetFileName(), "");
  EXPECT_TRUE(Form->ALVorbisCompressor.GetEnabled());
  Capture();
  Form->MenuCloseRecClick();
  Pump();
  TVorbisIn reader;
  reader.SetFileName(target);
  ASSERT_TRUE(reader.Valid());
  EXPECT_EQ(reader.SampleRate(), kRate);
  EXPECT_EQ(reader.Channels(), 2u);
  EXPECT_EQ(reader.TotalSamples(), std::int64_t{kFrames} * kSteps);
  EXPECT_GT(reader.TotalSamples(), std::int64_t{kFrames} * (kSteps - 2));
  EXPECT_LE(reader.TotalSamples(), std::int64_t{kFrames} * kSteps);
  EXPECT_EQ(reader.BitsPerSample(), 16u);
  // What each decoder delivers: every captured frame from the first, at its place.
  const std::vector<std::uint8_t> own = codec_test::ReadAll(reader);
  // The reader lets go of the file before the external tool reads it.
  reader.SetFileName("");
  // -R writes raw samples and -o - sends them to standard output, so the bytes compare directly
  // with the captured PCM.
  const std::string tool = velmor_test::Capture("oggdec -Q -R -o - " + velmor_test::Quote(target));
  const auto source = velmor_test::AsSamples(Expected());
  for (const auto& [name, bytes] : {std::pair<std::string, std::vector<std::uint8_t>>{"TVorbisIn", own},
                                    {"oggdec", {tool.begin(), tool.end()}}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bytes.size(), Expected().size());
    const TAlignment at = Alignment(velmor_test::AsSamples(bytes), source);
    // Lag 0 means the first decoded frame lines up with the first captured one.
    EXPECT_EQ(at.Lag, 0);
    EXPECT_LT(at.ErrorRatio, 0.05);
  }
  // Standard error is merged into the capture, so warnings printed there are seen.
  const std::string info = velmor_test::Capture("ogginfo " + velmor_test::Quote(target) + " 2>&1");
  EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
  EXPECT_FALSE(Form->ALVorbisCompressor.GetEnabled());
  EXPECT_TRUE(Idle());
}

TEST_F(Recording, AFlacRecordingGoesThroughTheTemporaryWaveAt44100And16Bits) {
  // The chosen capture format is another; a converted target forces its own.
  Form->CBoxSRate.ItemIndex = 2;
  Form->CBoxBits.ItemIndex = 2;
  const std::string target = Env.Dir / "take.flac";
  Form->SpBtnPlay->SetDown(true);
  // The ".wav" given in the dialog is replaced by the FLAC filter's extension, so the target is
  // take.flac.
  Arm(Env.Dir / "take.wav", fFlac);
  ASSERT_TRUE(Form->Recording);
  EXPECT_EQ(Form->sRecFileName, target);
  // The capture is written to the temporary WAV, not to the target.
  EXPECT_EQ(Form->ALWaveLogger.GetFileName(), Form->TempRecordFile());
  EXPECT_EQ(Form->ALAudioIn.GetAudioFormat().GetSampleRate(), 44100u);
  EXPECT_EQ(Form->ALAudioIn.GetAudioFormat().GetBits(), 16u);
  Capture();
  Form->MenuCloseRecClick();
  // Closing starts the conversion and returns while it is still running.
  EXPECT_TRUE(Form->ClosingRec);
  // Under way, or written whole beside the target and waiting for its done event to take the
  // target's name.
  EXPECT_TRUE(Form->FLACOutRec.IsBusy() || fs::exists(target) || fs::exists(Form->FLACOutRec.FileName()));
  AwaitConversion();
  riff::WaveLayout layout;
  // FLAC is lossless, so the decoded bytes must equal the captured ones exactly.
  const auto data = Decoded(target, &layout);
  EXPECT_EQ(layout.format.sampleRate, 44100u);
  EXPECT_EQ(layout.format.bitsPerSample, 16);
  EXPECT_TRUE(data == Expected());
  EXPECT_FALSE(fs::exists(Form->TempRecordFile()));
  EXPECT_EQ(Form->FLACOutRec.FileName(), "");
  EXPECT_EQ(Form->ProgressBar->value(), 0);
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(Form->MenuCloseRec->isEnabled());
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

TEST_F(Recording, AFailedConversionKeepsTheRecordingAndSaysWhere) {
  const struct {
    const char* Case;
    bool RemoveFolder;  // else the target's name is taken by a folder
    // Kept is the path, under Env.Dir, where the recording should be found after the failure.
    std::string Kept;
  } cases[] = {
      {"a folder in the target's place", false, "out/take.wav"},
      {"the target's folder gone", true, "Users/Public/Velmor4/RippedFiles/take.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Env.Dialogs->Clear();
    const fs::path folder = Env.Dir / "out";
    const std::string target = folder / "take.flac";
    fs::create_directories(folder);
    // A folder named take.flac blocks the target's name, so the save asks whether to replace it.
    if (!c.RemoveFolder) fs::create_directory(target);
    Form->SpBtnPlay->SetDown(true);
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {target}, fFlac});
    if (!c.RemoveFolder) Env.Dialogs->Answer(mrYes);  // replace what is there
    Form->SpBtnRecClick();
    ASSERT_TRUE(Form->Recording);
    Capture();
    // The target's folder is removed after capture, so the conversion has nowhere to write.
    if (c.RemoveFolder) fs::remove_all(folder);
    // Messages are cleared so only the failure report remains to be checked.
    Env.Dialogs->Clear();
    Form->MenuCloseRecClick();
    AwaitConversion();
    const std::string kept = Env.Dir / c.Kept;
    const auto messages = Env.Dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    // rfind at position 0 checks that the message begins with this text.
    EXPECT_EQ(messages[0].rfind("Velmor was unable to save the recorded audio file.\n", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("The recording is kept in " + kept + "."), std::string::npos) << messages[0];
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(WaveData(kept) == Expected());
    EXPECT_FALSE(fs::exists(Form->TempRecordFile()));
    EXPECT_TRUE(Idle());
    // Both are removed so the next case starts with no folder and no kept file.
    fs::remove_all(folder);
    fs::remove(kept);
  }
}

TEST_F(Recording, RefusedWhileRecordingOrBusy) {
  Form->SpBtnPlay->SetDown(true);
  Arm(Env.Dir / "take.wav", fWav);
  ASSERT_TRUE(Form->Recording);
  // Record again: refused, the recording goes on.
  Form->SpBtnRecClick();
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Recording in progress"});
  EXPECT_TRUE(Form->Recording);
  EXPECT_EQ(Form->ALWaveLogger.GetFileName(), Env.Dir / "take.wav");
  EXPECT_TRUE(Form->SpBtnRec->GetDown());
  // Another format: refused, the box shows the recording's again.
  Env.Dialogs->Clear();
  // The index is set and the handler then called directly; the handler moves the box back to the
  // recording's format.
  Form->CBoxFormat->setCurrentIndex(3);
  Form->CBoxFormatChange();
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Recording in progress. File format not changed."});
  EXPECT_EQ(Form->CBoxFormat->currentIndex(), 0);
  EXPECT_EQ(Form->sRExt, ".wav");
  Form->MenuCloseRecClick();
  EXPECT_TRUE(Idle());

  // Finishing a recording, or converting files: busy.
  for (bool* flag : {&Form->ClosingRec, &Form->Ripping}) {
    Env.Dialogs->Clear();
    *flag = true;
    Form->SpBtnRecClick();
    EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Velmor is busy, please try again later."});
    *flag = false;
    EXPECT_TRUE(Idle());
  }
  // While another long operation runs, closing is refused.
  Env.Dialogs->Clear();
  // A long operation in progress refuses closing as well.
  Form->Progress = true;
  Form->MenuCloseRecClick();
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Velmor is busy, please try again later."});
  Form->Progress = false;
}

TEST_F(Recording, WithoutACaptureDeviceNothingIsArmed) {
  // With no record device selected, the click stops at the message and arms nothing.
  Form->CBoxRec.ItemIndex = -1;
  Form->SpBtnRecClick();
  EXPECT_EQ(Env.Dialogs->Messages(),
            std::vector<std::string>{"Audio record device could not be found. Please close the program, then open the "
                                     "\"Control Panel\" and set some record device to enabled."});
  EXPECT_TRUE(Idle());
  EXPECT_EQ(Env.Dialogs->Unanswered(), 0u);
}

TEST_F(Recording, AnExistingFileIsReplacedOnlyOnYes) {
  const std::string target = Env.Dir / "take.wav";
  velmor_test::WriteFile(target, {1, 2, 3});
  // No and Cancel are each tried: the handler leaves through EFSilentAbort and the old file keeps
  // its three bytes.
  for (TFModalResult answer : {mrNo, mrCancel}) {
    Env.Dialogs->Clear();
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {target}, fWav});
    Env.Dialogs->Answer(answer);
    // The refusal ends the handler as a silent abort does, up to the event loop.
    EXPECT_THROW(Form->SpBtnRecClick(), EFSilentAbort);
    EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"File name already exists! Do you want to replace "
                                                                "existing file \" take.wav \"?"});
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Form->MenuCloseRec->isEnabled());
    EXPECT_EQ(velmor_test::ReadFile(target), (velmor_test::Bytes{1, 2, 3}));
  }
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {target}, fWav});
  Env.Dialogs->Answer(mrYes);
  Form->SpBtnRecClick();
  EXPECT_TRUE(Form->WillRec);
  // Arming does not start capture until something plays.
  EXPECT_FALSE(Form->Recording);  // nothing plays: armed only
  EXPECT_EQ(Form->sRecFileName, target);
  EXPECT_TRUE(Form->SpBtnRec->GetDown());
  EXPECT_TRUE(Form->MenuCloseRec->isEnabled());
  Form->MenuCloseRecClick();
  EXPECT_TRUE(Idle());
}

TEST_F(Recording, AFormatChangeDisarms) {
  Arm(Env.Dir / "take.wav", fWav);
  ASSERT_TRUE(Form->WillRec);
  EXPECT_EQ(Form->Panel1->text().toStdString(), " Record: take.wav");
  Form->CBoxFormat->setCurrentIndex(3);
  // Index 3 is FLAC. The change disarms the recording and sets both extensions and the save
  // dialog's filter to match.
  Form->CBoxFormatChange();
  EXPECT_TRUE(Idle());
  EXPECT_EQ(Form->sRipExt, ".flac");
  EXPECT_EQ(Form->sRExt, ".flac");
  EXPECT_EQ(Form->SaveRecDlg.FilterIndex, fFlac);
  EXPECT_EQ(Form->Panel1->text().toStdString(), " FileName: ");
  // The dialog's choice of filter sets the box.
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {Env.Dir / "x"}, fWv});
  Form->SpBtnRecClick();
  EXPECT_EQ(Form->CBoxFormat->currentIndex(), 6);
  EXPECT_EQ(Form->sRecFileName, Env.Dir / "x.wv");
  Form->MenuCloseRecClick();
}

TEST_F(Recording, ArmedThenStartedAsPlaybackStarts) {
  Arm(Env.Dir / "take.wav", fWav);
  ASSERT_TRUE(Form->WillRec);
  EXPECT_EQ(Form->ALWaveLogger.GetFileName(), "");
  // Capture is started directly, and the test sets the two flags itself as starting playback
  // would.
  Form->StartCapture();
  Form->WillRec = false;
  Form->Recording = true;
  EXPECT_EQ(Form->ALWaveLogger.GetFileName(), Env.Dir / "take.wav");
  Capture();
  Form->MenuCloseRecClick();
  EXPECT_TRUE(WaveData(Env.Dir / "take.wav") == Expected());
}

TEST_F(Recording, TheEndOfAConversionPlaysTheEntryAskedForMeanwhileOrEndsTheProgram) {
  const struct {
    const char* Case;
    bool DblClick, Quit;
  } cases[] = {{"an entry double-clicked while converting", true, false}, {"quit while converting", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Form->SpBtnPlay->SetDown(true);
    Arm(Env.Dir / "take.flac", fFlac);
    Capture();
    Form->MenuCloseRecClick();
    ASSERT_TRUE(Form->ClosingRec);
    Form->DblClickPlay = c.DblClick;
    Form->WillCloseApp = c.Quit;
    // Calls is cleared after closing, so the counts below reflect only what the end of the
    // conversion runs.
    Form->Calls.clear();
    AwaitConversion();
    const auto count = [&](const char* AName) { return std::count(Form->Calls.begin(), Form->Calls.end(), AName); };
    // The double-click asked for during the conversion runs once, after it, and its flag is
    // cleared.
    EXPECT_EQ(count("LBoxFilesDblClick"), c.DblClick ? 1 : 0);
    EXPECT_FALSE(Form->DblClickPlay);
    if (c.Quit) {
      // The stop that follows goes on with the close sequence, which ends the process.
      EXPECT_GE(count("SpBtnStopClick"), 1);
      EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
    }
    EXPECT_TRUE(fs::exists(Env.Dir / "take.flac"));
    // The file is removed so the next case arms against a free target.
    fs::remove(Env.Dir / "take.flac");
  }
}

TEST_F(Recording, EveryConvertedFormatIsWrittenByItsOwnWriter) {
  TTTAIn tta;
  TMACIn ape;
  TMPCIn mpc;
  TWVIn wv;
  TWMIn wma;
  TFLACIn flac;
  const struct {
    int Filter;
    const char* Ext;
    TAuFileIn* Reader;
    bool Lossless;
  } formats[] = {{fTta, ".tta", &tta, true},  {fFlac, ".flac", &flac, true}, {fApe, ".ape", &ape, true},
                 {fMpc, ".mpc", &mpc, false}, {fWv, ".wv", &wv, true},       {fWma, ".wma", &wma, false}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.Ext);
    Env.Dialogs->Clear();
    const std::string target = Env.Dir / (std::string("take") + f.Ext);
    Form->SpBtnPlay->SetDown(true);
    Arm(Env.Dir / "take", f.Filter);
    ASSERT_EQ(Form->sRecFileName, target);
    Capture();
    Form->MenuCloseRecClick();
    AwaitConversion();
    EXPECT_TRUE(Env.Dialogs->Messages().empty());
    EXPECT_FALSE(fs::exists(Form->TempRecordFile()));
    // Each reader opens the converted file here and lets it go again at the end of the loop.
    f.Reader->SetFileName(target);
    ASSERT_TRUE(f.Reader->Valid());
    EXPECT_EQ(f.Reader->SampleRate(), kRate);
    EXPECT_EQ(f.Reader->Channels(), 2u);
    // Lossy coders may pad or trim a frame's worth at the ends.
    if (f.Lossless) {
      EXPECT_EQ(f.Reader->TotalSamples(), std::int64_t{kFrames} * kSteps);
    } else {
      // The lossy formats are allowed to be off by up to 4096 frames from the 44100 captured.
      EXPECT_NEAR(static_cast<double>(f.Reader->TotalSamples()), double{kFrames} * kSteps, 4096);
    }
    f.Reader->SetFileName("");
    EXPECT_TRUE(Idle());
  }
}

TEST_F(Recording, ArmedWithAnEmptyListThenPlayStartsCapture) {
  Arm(Env.Dir / "take.wav", fWav);
  ASSERT_TRUE(Form->WillRec);
  ASSERT_EQ(Form->LBoxFiles->count(), 0);
  // The file list is empty, yet Play still starts the armed capture.
  Form->SpBtnPlayClick();
  ASSERT_TRUE(Form->Recording);
  EXPECT_EQ(Form->ALWaveLogger.GetFileName(), Env.Dir / "take.wav");
  Capture();
  Form->MenuCloseRecClick();
  EXPECT_TRUE(WaveData(Env.Dir / "take.wav") == Expected());
  EXPECT_TRUE(Idle());
}

}  // namespace
