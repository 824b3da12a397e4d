// The window on the real play chain for playback scenarios: the virtual output, the media
// graph's clock, the mixer's and the Ogg decoder's clocks all on manual time, moved a
// millisecond at a time by a thread of the rig while the test's thread handles the window's
// events; tick waits return at once. Entries go into the four lists as the playlist keeps
// them. The MIDI library is a scripted one whose position moves with the rig's time.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppFixtures.h"
#include "audio_files/ACS_MainThread.h"
#include "platform/dshow/DSClocks.h"
#include "platform/forms/FormsAbort.h"
#include "platform/pack/SLClock.h"
#include "platform/pack/SLMainThread.h"
#include "tests/audio_chain/AudioDeviceFixtures.h"
#include "tests/support/test_files.h"
#include "tests/support/test_graph_clock.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace playback_test {

// A MIDI library that plays by the rig's clock: MPosition counts milliseconds since
// PlayMidiFile, up to the length; a pause holds it, a stop ends it.
class TScriptedMidi final : public TMidiLibrary {
 public:
  std::vector<std::string> Calls;
  int LengthMs = 3000;
  bool Loads = true;
  std::string Loaded;
  bool Sounding = false;
  int Position = 0;

  int CreateForm() override { return Record("CreateForm"); }
  int DestroyForm() override {
    Sounding = false;
    return Record("DestroyForm");
  }
  int GetNumDevs() override { return -1; }
  int LoadMidiFile() override {
    Refused = false;
    Loaded = Loads ? "loaded" : "";
    return Record("LoadMidiFile");
  }
  int GetLength() override { return LengthMs; }
  std::string MidiFileName() override { return FileName; }
  // Set: the device cannot open, so a play is refused with this reason.
  std::string DeviceError;
  std::string Executed() override {
    if (!DeviceError.empty() && Refused) return DeviceError;
    return Loads ? "Yes" : "No";
  }
  int PlayMidiFile() override {
    Refused = !DeviceError.empty();
    if (Refused) {
      Record("PlayMidiFile");
      return 0;
    }
    Sounding = true;
    return Record("PlayMidiFile");
  }
  int PauseMidiFile() override {
    Sounding = false;
    return Record("PauseMidiFile");
  }
  int StopMidiFile() override {
    Sounding = false;
    Position = 0;
    return Record("StopMidiFile");
  }
  int MPosition() override { return Position; }
  int MPositionMax() override { return LengthMs; }
  // Moves a sounding file on.
  void Advance(int AMs) {
    if (Sounding) Position = std::min(LengthMs + 10, Position + AMs);
  }
  std::string FileName;

 private:
  bool Refused = false;
  int Record(const char* AName) {
    Calls.push_back(AName);
    return 1;
  }
};

// The window with the calls the scenarios look at recorded.
class TRigForm final : public TForm1Player {
 public:
  int PlayDepth = 0;
  int MaxPlayDepth = 0;
  int PlayCalls = 0;
  int DSStops = 0;
  std::vector<std::string> DSStopFiles;  // what the player held when a stop event came

  void PlaySelected() override {
    ++PlayCalls;
    ++PlayDepth;
    MaxPlayDepth = std::max(MaxPlayDepth, PlayDepth);
    try {
      TForm1Player::PlaySelected();
    } catch (...) {
      --PlayDepth;
      throw;
    }
    --PlayDepth;
  }
  void ALDSAudioPlayerStop(TObject* ASender) override {
    ++DSStops;
    DSStopFiles.push_back(ALDSAudioPlayer.GetFileName());
    TForm1Player::ALDSAudioPlayerStop(ASender);
  }
};

using velmor_test::TClockScope;
using velmor_test::WriteText;

// Ends the process with a failure when it is not destroyed within ALimit (a window held
// forever inside the chain cannot return to the test); AWhat says what did not end.
class TWatchdog {
 public:
  TWatchdog(std::chrono::seconds ALimit, const char* AWhat) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "a playback test";
    FThread = std::thread([this, ALimit, name, AWhat] {
      std::unique_lock lock(FMutex);
      if (FChanged.wait_for(lock, ALimit, [this] { return FDone; })) return;
      std::fprintf(stderr, "\n%s: %s did not finish within %lld s (the window is held inside the chain)\n",
                   name.c_str(), AWhat, static_cast<long long>(ALimit.count()));
      std::fflush(stderr);
      std::abort();
    });
  }
  ~TWatchdog() {
    {
      std::lock_guard lock(FMutex);
      FDone = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FDone = false;
  std::thread FThread;
};

class TPlaybackRig {
 public:
  TPlaybackRig() : Clock(GraphClock) {
    Midi = std::make_shared<TScriptedMidi>();
    SetMidiLibrary(Midi);
    TForm1Player::SeedRandom(7);
    Form = std::make_unique<TRigForm>();
    Form->ALAudioMixer.SetTickSource(Time);
    Form->ALVorbisDecompressor1.SetTickSource(Time);
    Form->ALOggPlayer1.SetTickSource(Time);
    Form->show();
    // The start-up sequence's timer is not part of these scenarios (its prompt would come up
    // in the middle of one).
    Form->TimerMess->SetEnabled(false);
    Idle();
  }
  // However the scenario ended (early at a failed check, with an entry's end still to be
  // handled, the grabber's worker waiting at the mixer's full queue), the window handles what
  // is queued and closes with the chain's time going on, as it would for the user: a stop or a
  // close waits for the chain to take what it holds. An end that does not come even so fails
  // the test at once instead of hanging it.
  ~TPlaybackRig() {
    TWatchdog watch(kEndLimit, "the playback rig's end");
    TTimeGoesOn time(*this);
    Idle();
    Form.reset();
  }
  // Wall-clock time the rig's end, or a step of the user's, may take; a queued end plays out
  // in a few seconds.
  static constexpr std::chrono::seconds kEndLimit{60};

  TPlaybackRig(const TPlaybackRig&) = delete;
  TPlaybackRig& operator=(const TPlaybackRig&) = delete;

  std::string Path(const std::string& AName) const { return Env.Dir / AName; }

  // A tone of AFrames at 44.1 kHz, 16-bit stereo (as TonePcm).
  std::string Wav(const std::string& AName, unsigned AFrames, double AFrequency = 0) {
    velmor_test::WriteFile(Path(AName), velmor_test::Wav(TonePcm(AFrames, AFrequency), 16, 2, 44100));
    return Path(AName);
  }
  // Two tones with a little noise, or a cosine of AFrequency Hz at half scale on both
  // channels.
  static velmor_test::Bytes TonePcm(unsigned AFrames, double AFrequency) {
    if (AFrequency <= 0) return velmor_test::TonePcm(16, 2, AFrames, 44100);
    velmor_test::Bytes pcm(std::size_t{AFrames} * 4);
    for (unsigned i = 0; i < AFrames; ++i) {
      const auto v = static_cast<std::int16_t>(std::lround(16384 * std::cos(2 * M_PI * AFrequency * i / 44100)));
      for (std::size_t b = 0; b < 4; ++b) pcm[4 * std::size_t{i} + b] = static_cast<std::uint8_t>(v >> (b % 2 * 8));
    }
    return pcm;
  }
  // A file made by a codec tool from a tone of AFrames (kept in the shared fixture folder).
  std::string Encoded(const std::string& AName, unsigned AFrames, const std::string& ACommand,
                      double AFrequency = 0) {
    const auto wav = velmor_test::Wav(TonePcm(AFrames, AFrequency), 16, 2, 44100);
    const auto made = velmor_test::MadeByTool(AName, ACommand, wav);
    if (made.empty()) return {};
    std::filesystem::copy_file(made, Path(AName), std::filesystem::copy_options::overwrite_existing);
    return Path(AName);
  }
  std::string Flac(const std::string& AName, unsigned AFrames) {
    return Encoded(AName, AFrames, "flac --silent -f -o {out} {in}");
  }
  std::string Ogg(const std::string& AName, unsigned AFrames, double AFrequency = 0) {
    return Encoded(AName, AFrames, "oggenc --quiet -o {out} {in}", AFrequency);
  }

  // One entry as the playlist adds it: display name, path, drive field, track number.
  void Add(const std::string& APath, const std::string& ADrive = "None") {
    Form->LBoxFiles->addItem(QString::fromStdString(std::filesystem::path(APath).filename().string()));
    Form->LBoxShortCut.Add(APath);
    Form->LBoxCDdrive.Add(ADrive);
    Form->LBoxCDTracknr.Add("0");
    if (Form->Selected < 0) {
      Form->Selected = 0;
      Form->LBoxFiles->setCurrentRow(0);
      Form->LBoxShortCut.ItemIndex = Form->LBoxCDdrive.ItemIndex = Form->LBoxCDTracknr.ItemIndex = 0;
    }
  }

  // The click on a row, then the double click that plays it.
  void DoubleClick(int ARow) {
    Form->LBoxFiles->setCurrentRow(ARow);
    Guarded([this] { Form->LBoxFilesClick(); });
    Guarded([this] { Form->LBoxFilesDblClick(); });
  }

  // The user's double click on a row, by the mouse.
  void UserDoubleClick(int ARow) {
    QListWidget* list = Form->LBoxFiles;
    list->doItemsLayout();
    const QPoint at = list->visualItemRect(list->item(ARow)).center();
    Act([list, at] {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    });
  }

  // The window's queued events, once.
  void Idle() {
    for (int i = 0; i < 4; ++i) {
      TSLMainThreadQueue::Instance().ProcessPending();
      TAuMainThread::Instance().ProcessQueue();
      QCoreApplication::processEvents();
    }
  }

  // One millisecond on every clock, once the output has handled the last (one step at a
  // time: a tick wait of the window may step while the rescue of a held step does).
  void Step() {
    std::lock_guard<std::mutex> one(StepLock);
    Time.Advance(1);
    GraphClock->Advance(10000);
    Devices.Backend->Advance(std::chrono::milliseconds(1));
    if (!ALWaitUntil([&] { return Form->ALAudioOut.IsWaveThreadIdle(); })) Stuck = true;
  }

  // While it lives the chain's time goes on, a millisecond per millisecond, on threads of its
  // own: the mixer's clock on one, the device and the graph on another, so that a tick held
  // inside the chain holds neither the device nor the graph. It touches no part of the window
  // (which may be closing), and waits for nothing but its own steps.
  class TTimeGoesOn {
   public:
    explicit TTimeGoesOn(TPlaybackRig& ARig) {
      FMixer = std::thread([this, &ARig] {
        while (!FEnd) {
          ARig.Time.Advance(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      FDevice = std::thread([this, &ARig] {
        while (!FEnd) {
          ARig.GraphClock->Advance(10000);
          ARig.Devices.Backend->Advance(std::chrono::milliseconds(1));
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    ~TTimeGoesOn() {
      FEnd = true;
      FMixer.join();
      FDevice.join();
    }
    TTimeGoesOn(const TTimeGoesOn&) = delete;
    TTimeGoesOn& operator=(const TTimeGoesOn&) = delete;

   private:
    std::atomic<bool> FEnd{false};
    std::thread FMixer, FDevice;
  };

  // Moves every clock on, a millisecond at a time, while the window handles its events,
  // until ADone holds (checked on this thread) or AMaxMs have passed; true when ADone held.
  // The window's thread may be held inside a component call that waits for the chain (a
  // close that hands over the last block to a full mixer): then time goes on without it.
  bool RunUntil(const std::function<bool()>& ADone, int AMaxMs = 10000) {
    std::mutex stepMutex;
    std::condition_variable stepChanged;
    int stepDone = 0, stepSeen = 0;
    std::atomic<bool> timeUp{false}, enough{false}, back{false};
    std::thread clocks([&] {
      bool held = false;
      for (int ms = 1; ms <= AMaxMs && !enough && !Stuck; ++ms) {
        Step();
        std::unique_lock lock(stepMutex);
        stepDone = ms;
        stepChanged.notify_all();
        held = !stepChanged.wait_for(lock, std::chrono::milliseconds(held ? 5 : 50),
                                     [&] { return stepSeen >= ms || enough; });
      }
      timeUp = true;
      stepChanged.notify_all();
      // What the window still handles may hold it inside the chain.
      TimeGoesOnWhileHeld(back);
    });
    bool done = false;
    int seen = 0;
    while (!timeUp) {
      Idle();
      {
        std::unique_lock lock(stepMutex);
        for (; seen < stepDone; ++seen) Midi->Advance(1);
      }
      if (ADone()) {
        done = true;
        enough = true;
      }
      std::unique_lock lock(stepMutex);
      stepSeen = stepDone;
      stepChanged.notify_all();
      stepChanged.wait_for(lock, std::chrono::milliseconds(5), [&] { return stepDone > stepSeen || timeUp; });
    }
    {
      TWatchdog watch(kEndLimit, "the window's events after a run of the rig's time");
      Idle();
      back = true;
      clocks.join();
    }
    return done || ADone();
  }
  // A step of the user's on the window's thread, and the events it queued. Time stands still
  // for them, unless they hold the window inside the chain for more than a moment.
  void Act(const std::function<void()>& AStep) {
    TWatchdog watch(kEndLimit, "a step of the user's");
    std::atomic<bool> finished{false};
    std::thread rescue([&] { TimeGoesOnWhileHeld(finished); });
    FormsGuarded(AStep);
    // What the step queued may hold the window too.
    Idle();
    finished = true;
    rescue.join();
  }
  // Until AFinished, once a moment (a tenth of a second) has passed: a millisecond of the
  // chain's time per millisecond, as in real time.
  void TimeGoesOnWhileHeld(const std::atomic<bool>& AFinished) {
    const auto start = std::chrono::steady_clock::now();
    while (!AFinished && !Stuck) {
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100)) Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void RunFor(int AMs) {
    RunUntil([] { return false; }, AMs);
  }
  // The output holds nothing more to play: no buffer in the driver, none waiting for it.
  bool OutputDrained() { return Form->ALAudioOut.BuffersInDriver() == 0 && Form->ALAudioOut.QueuedMessages() == 0; }
  // Until the last entry's end has been handled (the window stopped, the mixer's stop given)
  // and the output has played out all it held. Under load the device lags the rig's time by
  // as much as the chain fell behind, so no fixed stretch is long enough.
  bool RunUntilPlayedOut(int AMaxMs = 20000) {
    return RunUntil([this] { return Stopped() && !Form->ALAudioMixer.IsRunning() && OutputDrained(); }, AMaxMs);
  }
  // The MIDI timer's ticks, by hand (the rig's time does not drive Qt's timers).
  void MidiTicks(int ACount) {
    for (int i = 0; i < ACount && Form->TimerMKar->GetEnabled(); ++i) {
      Midi->Advance(100);
      Act([this] { Form->TimerMKarTimer(); });
    }
  }

  bool Playing() const {
    return Form->SpBtnPlay->GetDown() && !Form->NextOrPrev && (Form->APlay || Form->MPlayCreated);
  }
  bool Stopped() const {
    return Form->SpBtnStop->GetDown() && !Form->SpBtnPlay->GetDown() && !Form->NextOrPrev && !Form->APlay &&
           !Form->MPlayCreated;
  }
  std::string Panel1() const { return Form->Panel1->text().toStdString(); }
  std::string Panel3() const { return Form->Panel3->text().toStdString(); }
  std::vector<std::string> Messages() const { return Env.Dialogs->Messages(); }
  // The user's click on a grouped speed button: its Down state toggles before the handler.
  void UserClick(TFSpeedButton* AButton) {
    Act([AButton] { AButton->click(); });
  }
  void Guarded(const std::function<void()>& AStep) { Act(AStep); }

  TAppEnvironment Env;
  TScopedVirtualDevices Devices;
  std::shared_ptr<dshow::ManualClock> GraphClock = std::make_shared<dshow::ManualClock>();
  TClockScope Clock;
  TSLManualTickSource Time;
  std::shared_ptr<TScriptedMidi> Midi;
  std::unique_ptr<TRigForm> Form;
  std::atomic<bool> Stuck{false};
  std::mutex StepLock;
};

}  // namespace playback_test
