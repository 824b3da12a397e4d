// The output device failing under the user, at every stage of an entry: the refusal is said in
// a box with its reason, the window then shows what is true, and the next click works.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PlaybackRig.h"
#include "audio_files/ACS_MainThread.h"
#include "platform/dynlib/DynLib.h"
#include "platform/shell/ShellFolders.h"
#include "tests/support/qt_test_application.h"

namespace output_failures_test {

using namespace playback_test;

constexpr unsigned kRate = 44100;
constexpr unsigned kFrameBytes = 4;
// A device gone while it plays (unplugged): the write it refuses, and why.
const std::string kLostMessage =
    "Can't write to audio device. - 6 - 6\n\nThe audio device is not there any more (unplugged or switched off).";

enum class TShown { Stopped, Playing, Paused };

const char* Name(TShown AState) {
  return AState == TShown::Stopped ? "stopped" : AState == TShown::Playing ? "playing" : "paused";
}

// Wraps a TPlaybackRig that already lists two three-second WAV entries as rows 0 and 1. Playback
// can therefore carry on from a.wav into b.wav, and any entry a case adds later becomes row 2.
class TOutputRig {
 public:
  TOutputRig() {
    Rig.Add(Rig.Wav("a.wav", kRate * 3));
    Rig.Add(Rig.Wav("b.wav", kRate * 3));
  }
  // Frames the device has played so far, from the backend's byte total; e.g. 352800 bytes give
  // 88200 frames, two seconds at kRate.
  std::uint64_t Played() { return Rig.Devices.Backend->PlayedBytes() / kFrameBytes; }
  // Sound, not silence, has reached the device since AFrom (in frames).
  bool HeardSince(std::uint64_t AFrom) {
    // The offset check keeps begin() plus AFrom frames inside the buffer, so an offset at or past
    // the end gives false rather than an invalid iterator. Any byte other than zero after it
    // counts as sound.
    const std::vector<std::uint8_t> played = Rig.Devices.Backend->Played();
    return played.size() > AFrom * kFrameBytes &&
           std::any_of(played.begin() + static_cast<std::ptrdiff_t>(AFrom * kFrameBytes), played.end(),
                       [](std::uint8_t AByte) { return AByte != 0; });
  }
  // The next AOperations of the device's fail (−1: all of them until cleared).
  void Refuse(winmm::WaveOp AOperation, int ACount) {
    // Every refusal carries the same code, MMSYSERR_ERROR, so rows differ only in which operation
    // is refused and how many times.
    Rig.Devices.Backend->InjectFailure(AOperation, winmm::MMSYSERR_ERROR, ACount);
  }
  // RunUntil returning false, when its wait gives up, becomes this caller's false.
  bool PlayingFrom(int AEntry) { return Rig.RunUntil([&] { return Rig.Playing() && Rig.Form->Selected == AEntry; }); }
  // Until the entry playing has played AFrames of sound.
  bool PlayedFor(std::uint64_t AFrames) {
    // The count starts at this call, not at the entry's start; e.g. PlayedFor(kRate) waits for one
    // more second of output from now.
    const std::uint64_t from = Played();
    return Rig.RunUntil([&] { return Played() >= from + AFrames; });
  }
  // Until the entry playing is within AMs of its end, by the player's position.
  bool NearItsEnd(int AMs) {
    return Rig.RunUntil([&] {
      // count stays 0 until the player knows the entry's length, and the guard keeps that time
      // from looking like the end.
      const std::int64_t count = Rig.Form->ALDSAudioPlayer.GetSamplesCount();
      // std::int64_t{AMs} keeps the product in 64 bits; e.g. AMs 100 is 100 * 44100 / 1000 = 4410
      // samples before the last one.
      return count > 0 && Rig.Form->ALDSAudioPlayer.GetCurrentSample() >= count - std::int64_t{AMs} * kRate / 1000;
    });
  }
  // Stopped is decided by the rig first. Paused needs Pause down, Play and Stop up, and neither a
  // track change (NextOrPrev) nor APlay pending. Playing needs the rig playing with Pause and Stop
  // up. Any other mix returns -1 cast to TShown, which matches no row.
  TShown Shown() {
    if (Rig.Stopped()) return TShown::Stopped;
    TRigForm& f = *Rig.Form;
    if (f.SpBtnPause->GetDown() && !f.SpBtnPlay->GetDown() && !f.SpBtnStop->GetDown() && !f.NextOrPrev && !f.APlay)
      return TShown::Paused;
    if (Rig.Playing() && !f.SpBtnPause->GetDown() && !f.SpBtnStop->GetDown()) return TShown::Playing;
    return static_cast<TShown>(-1);
  }
  // Button states, flags, selected row and frames played, appended to failure messages.
  std::string State() {
    TRigForm& f = *Rig.Form;
    return std::string("play ") + std::to_string(f.SpBtnPlay->GetDown()) + ", pause " +
           std::to_string(f.SpBtnPause->GetDown()) + ", stop " + std::to_string(f.SpBtnStop->GetDown()) +
           ", change " + std::to_string(f.NextOrPrev) + ", APlay " + std::to_string(f.APlay) + ", entry " +
           std::to_string(f.Selected) + ", played " + std::to_string(Played());
  }

  // Public, so each case reaches Form, Devices and Env directly.
  TPlaybackRig Rig;
};

struct TRow {
  const char* Name;
  // The user's steps, with the device's refusal injected on the way.
  std::function<void(TOutputRig&)> Steps;
  // Every message box expected, in order. It is compared whole after Steps and again after Next,
  // so Next must raise none.
  std::vector<std::string> Messages;
  // The state the window must show once Steps are done.
  TShown Then;
  // The next click, with the device working again: true when it was heard.
  std::function<bool(TOutputRig&)> Next;
};

// Play from the list: the double click on row 0.
void DoubleClickFirst(TOutputRig& R) {
  R.Rig.UserDoubleClick(0);
}

// from is taken before the click, so any sound after it counts, even if the entry starts at once.
bool DoubleClickIsHeard(TOutputRig& R) {
  const std::uint64_t from = R.Played();
  R.Rig.UserDoubleClick(0);
  return R.PlayingFrom(0) && R.Rig.RunUntil([&] { return R.HeardSince(from); }, 3000);
}

// Resumes through the Play button rather than the list.
bool PlayIsHeard(TOutputRig& R) {
  const std::uint64_t from = R.Played();
  R.Rig.UserClick(R.Rig.Form->SpBtnPlay);
  return R.Rig.RunUntil([&] { return R.Rig.Playing() && R.HeardSince(from); }, 3000);
}

bool PauseStopsTheSound(TOutputRig& R) {
  R.Rig.UserClick(R.Rig.Form->SpBtnPause);
  // held is taken right after the click, so any frame played during the following RunFor fails the
  // check.
  const std::uint64_t held = R.Played();
  R.Rig.RunFor(300);
  return R.Shown() == TShown::Paused && R.Played() == held;
}

// Played through, with both entries heard, and no word.
bool BothEntriesHeard(TOutputRig& R) {
  // Rows that refuse only two writes expect playback to go on into row 1. One more second must
  // then play there, and some of it must be sound.
  if (!R.PlayingFrom(1)) return false;
  const std::uint64_t from = R.Played();
  return R.PlayedFor(kRate) && R.HeardSince(from);
}

TEST(OutputFailures, EachRefusalIsSaidAndLeavesOneStateAndTheNextClickWorks) {
  // Each row runs its Steps, then the checks in the loop below, then its Next with the device
  // working again.
  const std::vector<TRow> rows = {
      {"the device does not open at the entry's start",
       [](TOutputRig& R) {
         // Only the first open fails; the open in DoubleClickIsHeard must succeed.
         R.Refuse(winmm::WaveOp::Open, 1);
         DoubleClickFirst(R);
         R.Rig.RunFor(500);
       },
       {"Can't open audio device. - 1 - 1"}, TShown::Stopped, DoubleClickIsHeard},
      {"the device does not start once the prefill is written",
       [](TOutputRig& R) {
         R.Refuse(winmm::WaveOp::Restart, 1);
         DoubleClickFirst(R);
         R.Rig.RunFor(500);
       },
       {"Can't restart audio device. - 1 - 1"}, TShown::Stopped, DoubleClickIsHeard},
      {"the device refuses every write from the start",
       [](TOutputRig& R) {
         // A count of -1 refuses every write until ClearFailures in the loop.
         R.Refuse(winmm::WaveOp::Write, -1);
         DoubleClickFirst(R);
         R.Rig.RunFor(1000);
       },
       {"Can't write to audio device. - 1 - 1"}, TShown::Stopped, DoubleClickIsHeard},
      {"the device refuses every write from the start of an Ogg entry",
       [](TOutputRig& R) {
         const std::string ogg = R.Rig.Ogg("c.ogg", kRate * 3);
         // A fatal assertion here only leaves this lambda; the loop sees it through
         // HasFatalFailure.
         ASSERT_FALSE(ogg.empty());
         R.Rig.Add(ogg);
         R.Refuse(winmm::WaveOp::Write, -1);
         // Row 2, since a.wav and b.wav hold rows 0 and 1.
         R.Rig.UserDoubleClick(2);
         R.Rig.RunFor(1000);
       },
       {"Can't write to audio device. - 1 - 1"}, TShown::Stopped, DoubleClickIsHeard},
      {"the device refuses every write in the middle of the entry",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         ASSERT_TRUE(R.PlayedFor(kRate));
         R.Refuse(winmm::WaveOp::Write, -1);
         const std::uint64_t at = R.Played();
         R.Rig.RunFor(1000);
         // What the device held plays out; nothing more reaches it.
         EXPECT_LT(R.Played(), at + kRate / 2);
       },
       {"Can't write to audio device. - 1 - 1"}, TShown::Stopped, PlayIsHeard},
      {"the device refuses every write from the last tenth of a second of the entry",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         // Within 4410 samples of the end, so the refusal meets the entry's last writes.
         ASSERT_TRUE(R.NearItsEnd(100));
         R.Refuse(winmm::WaveOp::Write, -1);
         R.Rig.RunFor(1500);
       },
       {"Can't write to audio device. - 1 - 1"}, TShown::Stopped, DoubleClickIsHeard},
      {"the device refuses two writes in the middle of the entry",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         ASSERT_TRUE(R.PlayedFor(kRate));
         // Two refused writes are absorbed: no message, and the entry keeps playing into b.wav.
         R.Refuse(winmm::WaveOp::Write, 2);
       },
       {}, TShown::Playing, BothEntriesHeard},
      {"the device refuses two writes at the very end of the entry",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         // 60 ms, i.e. 2646 samples before the end.
         ASSERT_TRUE(R.NearItsEnd(60));
         R.Refuse(winmm::WaveOp::Write, 2);
       },
       {}, TShown::Playing, BothEntriesHeard},
      {"the device is lost in the middle of the entry",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         ASSERT_TRUE(R.PlayedFor(kRate));
         // The output is lost rather than refused, and the message expected is kLostMessage.
         R.Rig.Devices.Backend->InjectLoss(winmm::WaveDirection::Output, 1);
         const std::uint64_t at = R.Played();
         R.Rig.RunFor(1000);
         EXPECT_LT(R.Played(), at + kRate / 2);
       },
       {kLostMessage}, TShown::Stopped, PlayIsHeard},
      {"the device is lost in the last tenth of a second of the entry",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         ASSERT_TRUE(R.NearItsEnd(100));
         R.Rig.Devices.Backend->InjectLoss(winmm::WaveDirection::Output, 1);
         R.Rig.RunFor(1500);
       },
       {kLostMessage}, TShown::Stopped, DoubleClickIsHeard},
      {"the device refuses every write and then the reset that lets it go",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         ASSERT_TRUE(R.PlayedFor(kRate / 2));
         R.Refuse(winmm::WaveOp::Write, -1);
         // The reset is refused on top of the writes; the only message expected is still the
         // write's.
         R.Refuse(winmm::WaveOp::Reset, 1);
         R.Rig.RunFor(1000);
       },
       {"Can't write to audio device. - 1 - 1"}, TShown::Stopped, DoubleClickIsHeard},
      {"the device refuses the pause",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         ASSERT_TRUE(R.PlayedFor(kRate / 2));
         R.Refuse(winmm::WaveOp::Pause, 1);
         R.Rig.UserClick(R.Rig.Form->SpBtnPause);
         const std::uint64_t at = R.Played();
         // With the pause refused the sound must go on: a tenth of a second more is played and
         // checked below.
         ASSERT_TRUE(R.PlayedFor(kRate / 10));
         EXPECT_GT(R.Played(), at);
       },
       {"Can't pause audio device. - 1 - 1"}, TShown::Playing, PauseStopsTheSound},
      {"the device refuses the restart after a pause",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         ASSERT_TRUE(R.PlayedFor(kRate / 2));
         // Paused first, the pause succeeds, so the refused Restart meets a paused device.
         ASSERT_TRUE(PauseStopsTheSound(R));
         R.Refuse(winmm::WaveOp::Restart, 1);
         R.Rig.UserClick(R.Rig.Form->SpBtnPlay);
         const std::uint64_t held = R.Played();
         R.Rig.RunFor(300);
         // The refused restart must leave it silent; Played stays where the pause held it.
         EXPECT_EQ(R.Played(), held);
       },
       {"Can't restart audio device. - 1 - 1"}, TShown::Paused, PlayIsHeard},
      {"the device refuses the reset at Stop",
       [](TOutputRig& R) {
         DoubleClickFirst(R);
         ASSERT_TRUE(R.PlayingFrom(0));
         ASSERT_TRUE(R.PlayedFor(kRate / 2));
         // For a refused reset at Stop, the row expects the restart wording in the message.
         R.Refuse(winmm::WaveOp::Reset, 1);
         R.Rig.UserClick(R.Rig.Form->SpBtnStop);
       },
       {"Can't restart audio device. - 1 - 1"}, TShown::Stopped, DoubleClickIsHeard},
  };
  // Each row gets a fresh TOutputRig, so injected failures, messages and played bytes never carry
  // from one row to the next.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TOutputRig r;
    // Queues an OK answer for the message box the refusal raises.
    r.Rig.Env.Dialogs->Answer(mrOk);
    row.Steps(r);
    // An ASSERT inside Steps ends only the lambda. Returning here stops the test instead of
    // checking a half-done row.
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(r.Rig.Messages(), row.Messages);
    EXPECT_EQ(r.Shown(), row.Then) << "shown " << Name(row.Then) << " expected; " << r.State();
    // A stopped window must hide no output: 300 more of the rig's time must bring no sound.
    if (row.Then == TShown::Stopped) {
      // Nothing goes on behind the stopped window.
      const std::uint64_t held = r.Played();
      r.Rig.RunFor(300);
      EXPECT_FALSE(r.HeardSince(held)) << r.State();
    }
    // Clears every injected failure, including the -1 ones, before the next click.
    r.Rig.Devices.Backend->ClearFailures();
    EXPECT_TRUE(row.Next(r)) << r.State();
    // Unchanged messages mean the next click raised no new box.
    EXPECT_EQ(r.Rig.Messages(), row.Messages);
    r.Rig.UserClick(r.Rig.Form->SpBtnStop);
    EXPECT_TRUE(r.Rig.Stopped()) << r.State();
  }
}

// The MIDI library refuses: the load, the play (its device would not open) or the resume after a
// pause. The box gives the library's reason where it has one, the window shows what is true, and
// the next click, with the library working again, plays.
TEST(MidiFailures, EachRefusalIsSaidAndLeavesOneStateAndTheNextClickWorks) {
  // Set as the library's DeviceError. It shows after a blank line in the play and resume messages,
  // but not in the load's message, which has no reason.
  const char* const kReason = "Software synth: cannot create the synth";
  const struct {
    const char* Name;
    bool Load;    // the load is refused
    bool Resume;  // the play is refused at the resume after a pause, not at the start
    std::string Message;
    TShown Then;
  } rows[] = {
      {"the load", true, false, "Unknown midi file error.", TShown::Stopped},
      {"the play", false, false, std::string("Unknown midi file error.\n\n") + kReason, TShown::Stopped},
      {"the resume", false, true, std::string("Unknown midi file error.\n\n") + kReason, TShown::Paused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TOutputRig r;
    TPlaybackRig& rig = r.Rig;
    // The file holds only the four bytes "MThd"; rig.Midi is given the same file name to load.
    WriteText(rig.Path("song.mid"), "MThd");
    rig.Midi->FileName = rig.Path("song.mid");
    // Row 2, after the two WAV entries.
    rig.Add(rig.Path("song.mid"));
    rig.Env.Dialogs->Answer(mrOk);
    // The resume row first plays with the library working, lets five MIDI ticks pass so it is
    // really playing, then pauses.
    if (row.Resume) {
      rig.UserDoubleClick(2);
      rig.MidiTicks(5);
      ASSERT_TRUE(rig.Playing()) << r.State();
      rig.UserClick(rig.Form->SpBtnPause);
      ASSERT_EQ(r.Shown(), TShown::Paused) << r.State();
    }
    // Loads false refuses the load; a DeviceError makes the play or resume refuse.
    rig.Midi->Loads = !row.Load;
    if (!row.Load) rig.Midi->DeviceError = kReason;
    if (row.Resume) {
      rig.UserClick(rig.Form->SpBtnPlay);
    } else {
      rig.UserDoubleClick(2);
    }
    EXPECT_EQ(rig.Messages(), std::vector<std::string>{row.Message});
    EXPECT_EQ(r.Shown(), row.Then) << r.State();
    EXPECT_FALSE(rig.Midi->Sounding);
    // No MIDI player must remain created after a refusal; for stopped rows the karaoke timer must
    // be off as well.
    EXPECT_FALSE(rig.Form->MPlayCreated);
    if (row.Then == TShown::Stopped) {
      EXPECT_FALSE(rig.Form->TimerMKar->GetEnabled());
    }
    // The library works again for the next click.
    rig.Midi->Loads = true;
    rig.Midi->DeviceError.clear();
    if (row.Resume) {
      rig.UserClick(rig.Form->SpBtnPlay);
    } else {
      rig.UserDoubleClick(2);
    }
    EXPECT_TRUE(rig.Midi->Sounding) << r.State();
    EXPECT_TRUE(rig.Form->MPlayCreated);
    // The refusal's message stays the only one; the working click adds none.
    EXPECT_EQ(rig.Messages().size(), 1u);
    rig.MidiTicks(1);  // the track change is over once the position moves
    rig.UserClick(rig.Form->SpBtnStop);
    EXPECT_TRUE(rig.Stopped()) << r.State();
    EXPECT_FALSE(rig.Midi->Sounding);
  }
}

// A codec library is loaded once for the process, at its first use: each case runs in a
// process of its own, where the library's file is missing. Playing or converting that format
// says which library could not be loaded, the window shows stopped, and the next click plays.
struct TLibraryRow {
  const char* Name;
  const char* Library;  // as the program names it
  const char* Entry;
  const char* Tool;  // makes the entry from a WAV
  bool Convert;      // the Convert/Rip command, not a play
  const char* Message;
};

// Returns false with the reason in AWhy. It runs inside a child process, where it reports through
// the exit code.
bool LibraryRowHolds(const TLibraryRow& ARow, std::string& AWhy) {
  // Done before TOutputRig is built, so the first load of the library in this process finds no
  // file.
  velmor::dynlib::SetLibraryFile(ARow.Library, "/nonexistent/" + velmor::dynlib::LibraryFileName(ARow.Library));
  TOutputRig r;
  const velmor_test::Bytes wav = velmor_test::Wav(TPlaybackRig::TonePcm(kRate, 0), 16, 2, kRate);
  const std::string made = velmor_test::MadeByTool(ARow.Entry, ARow.Tool, wav);
  // The comma operator sets AWhy, then returns false; the same form is used below.
  if (made.empty()) return AWhy = "no tool", false;
  const std::string entry = r.Rig.Path(ARow.Entry);
  std::filesystem::copy_file(made, entry, std::filesystem::copy_options::overwrite_existing);
  r.Rig.Env.Dialogs->Answer(mrOk);
  if (ARow.Convert) {
    // Answers queued for the dialogs the Rip command raises: the entry chosen in the file dialog,
    // then No.
    r.Rig.Env.Dialogs->Answer(TFFileDialogAnswer{true, {entry}, 1});
    r.Rig.Env.Dialogs->Answer(mrNo);
    r.Rig.UserClick(r.Rig.Form->SpBtnRipFile);
    const bool ended = r.Rig.RunUntil([&] {
      // Drains the main-thread queue on each step, so the batch's end can be handled and Ripping
      // and RipAgain can fall.
      TAuMainThread::Instance().ProcessQueue();
      return !r.Rig.Form->Ripping && !r.Rig.Form->RipAgain;
    });
    if (!ended) return AWhy = "the batch did not end", false;
    const std::string target = ShellRippedFolder() + "/" + std::filesystem::path(ARow.Entry).stem().string() + ".wav";
    // A refused conversion must leave no WAV in the ripped folder.
    if (std::filesystem::exists(target)) return AWhy = "a file was left: " + target, false;
  } else {
    r.Rig.Add(entry);
    // Row 2, after a.wav and b.wav.
    r.Rig.UserDoubleClick(2);
    r.Rig.RunFor(500);
  }
  const std::vector<std::string> messages = r.Rig.Messages();
  // Only the last message is compared; earlier boxes may come before it.
  if (messages.empty() || messages.back() != ARow.Message)
    return AWhy = "messages: " + ::testing::PrintToString(messages), false;
  if (r.Shown() != TShown::Stopped) return AWhy = "shown: " + r.State(), false;
  // The next click plays another entry.
  if (!DoubleClickIsHeard(r)) return AWhy = "the next play: " + r.State(), false;
  r.Rig.UserClick(r.Rig.Form->SpBtnStop);
  if (!r.Rig.Stopped()) return AWhy = "the stop: " + r.State(), false;
  return true;
}

TEST(LibraryFailures, AMissingCodecLibraryIsNamedAndTheNextClickPlays) {
  const TLibraryRow rows[] = {
      {"a FLAC entry played", "libFLAC.dll", "tone.flac", "flac --silent -f -o {out} {in}", false,
       "libFLAC.so.12 library could not be loaded."},
      {"an Ogg entry played", "VorbisDLL.dll", "tone.ogg", "oggenc --quiet -o {out} {in}", false,
       "Can't load libVorbisDLL.so"},
      {"a WavPack entry played", "wavpackdll.dll", "tone.wv", "ffmpeg -nostdin -y -loglevel error -f wav -i {in} -f wv {out}", false,
       "libwavpack.so.1 library could not be loaded"},
      {"a Musepack entry played", "libmpdec.dll", "tone.mpc", 
       "cp {in} {out}.wav && mpcenc --silent --overwrite {out}.wav {out}.mpc && mv {out}.mpc {out} && rm {out}.wav", false,
       "libmpcdec.so.6 library could not be loaded."},
      {"a FLAC file converted", "libFLAC.dll", "tone.flac", "flac --silent -f -o {out} {in}", true,
       "Ripping finished.\n\nThese files could not be converted:\ntone.flac: libFLAC.so.12 library could not be "
       "loaded."},
  };
  // With the threadsafe style, gtest runs each EXPECT_EXIT body in a freshly started process. The
  // codec library is therefore not yet loaded in any row's process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const TLibraryRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The child prints why a row failed, flushes, and leaves by _Exit, with no destructors or
    // atexit handlers. Exit code 0 is the pass, and the empty pattern accepts any stderr.
    EXPECT_EXIT(
        {
          std::string why;
          const bool holds = LibraryRowHolds(row, why);
          if (!holds) std::fprintf(stderr, "%s\n", why.c_str());
          std::fflush(stderr);
          std::_Exit(holds ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace output_failures_test
