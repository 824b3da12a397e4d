// The software synth rendering a generated file to a WAV file on a manual clock, and the
// library as the program binds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "platform/dynlib/DynLib.h"
#include "platform/midi/MelodexBinding.h"
#include "platform/midi/MelodexPlayer.h"
#include "platform/midi/MidiSynthOutput.h"
#include "platform/midi/MidiText.h"
#include "tests/platform/midi/SmfBuilder.h"
#include "tests/support/test_files.h"

using namespace velmor::midi;
using namespace midi_test;

namespace {

// A C major chord on the piano for ATicks (480 ticks are 500 ms).
Bytes Chord(std::uint32_t ATicks) {
  TTrack t;
  t.Program(0, 0, 0).Control(0, 0, 7, 127).NoteOn(0, 0, 60, 110).NoteOn(0, 0, 64, 110).NoteOn(0, 0, 67, 110);
  t.NoteOff(ATicks, 0, 60).NoteOff(0, 0, 64).NoteOff(0, 0, 67).End();
  return Smf(0, 480, {t});
}

double SoxRms(const std::string& APath) {
  // sox writes its statistics to standard error.
  std::string stat = velmor_test::Capture("sox " + velmor_test::Quote(APath) + " -n stat 2>&1 | cat");
  std::smatch m;
  if (!std::regex_search(stat, m, std::regex(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))"))) return -1;
  return std::stod(m[1]);
}

// Plays a chord of AMs milliseconds at the volume step on the software synth, rendering into
// a WAV file in ADir, and returns the file.
std::string Render(const velmor_test::TempDir& ADir, int AMs, int AVolume) {
  std::string wav = ADir / "synth.wav", song = ADir / "chord.mid", pathFile = ADir / "VelmorM4MidiFile.txt";
  velmor_test::WriteFile(song, Chord(static_cast<std::uint32_t>(AMs * 96 / 100)));
  velmor_test::WriteText(pathFile, song);
  ::setenv("VELMOR_AUDIO", "virtual", 1);
  ::setenv("VELMOR_MIDI_OUT", wav.c_str(), 1);
  TMidiManualClock clock;
  TMidiSystemDevices devices;
  TMelodexPlayer player(clock, devices, [&] { return pathFile; });
  player.CreateForm();
  player.ResetDevNr();
  EXPECT_EQ(player.GetNumDevs(), 1);
  EXPECT_EQ(player.GetDevName(), Utf8ToUtf16(KMidiSynthName));
  EXPECT_EQ(player.LoadMidiFile(), 1) << Utf16ToUtf8(player.Executed());
  while (player.GetMPlayVol() > AVolume) player.DecreaseVol();
  EXPECT_EQ(player.PlayMidiFile(), 1);
  EXPECT_EQ(player.DeviceError(), "");
  clock.Advance((AMs + 100) * 1000);
  EXPECT_EQ(player.MPosition(), player.MPositionMax());
  player.DestroyForm();  // the WAV file is complete once the synth closes
  ::unsetenv("VELMOR_MIDI_OUT");
  return wav;
}

TEST(MidiSynth, RendersAGeneratedFileAudibly) {
  ASSERT_FALSE(DefaultSoundFont().empty()) << "no General MIDI SoundFont installed";
  velmor_test::TempDir dir;
  std::string wav = Render(dir, 600, 20);
  EXPECT_EQ(std::atoi(velmor_test::Capture("soxi -s " + velmor_test::Quote(wav)).c_str()), 44100 * 600 / 1000);
  EXPECT_GT(SoxRms(wav), 0.01);
}

TEST(MidiSynth, VolumeStepZeroRendersSilence) {
  velmor_test::TempDir dir;
  double rms = SoxRms(Render(dir, 200, 0));
  EXPECT_GE(rms, 0);
  EXPECT_LT(rms, 0.0001);
}

TEST(MelodexLibrary, BindsByFileNameAndPlaysThroughItsFunctions) {
  std::string error;
  if (!Melodex207::Bound()) {  // a binding holds for the rest of the process
    velmor::dynlib::SetLibraryFile("Melodex207.dll", "/nonexistent/libMelodex207.so");
    EXPECT_FALSE(Melodex207::Bind(error));
    EXPECT_EQ(error.rfind("libMelodex207.so library could not be loaded.", 0), 0u) << error;
    EXPECT_EQ(Melodex207::CreateForm(), 0);
  }
  velmor::dynlib::ResetLibraryFiles();
  ASSERT_TRUE(Melodex207::Bind(error)) << error;

  velmor_test::TempDir dir;
  ::setenv("VELMOR_TEMP_DIR", dir.Path().c_str(), 1);
  ::setenv("VELMOR_AUDIO", "virtual", 1);
  std::string song = dir / "chord.mid";
  velmor_test::WriteFile(song, Chord(960));
  velmor_test::WriteText(dir / "VelmorM4MidiFile.txt", song);

  EXPECT_EQ(Melodex207::CreateForm(), 1);
  Melodex207::ResetDevNr();
  ASSERT_EQ(Melodex207::GetNumDevs(), 1);
  EXPECT_EQ(Melodex207::GetDevName(), Utf8ToUtf16(KMidiSynthName));
  EXPECT_EQ(Melodex207::GetDevName(), Utf8ToUtf16(KMidiNullName));
  Melodex207::SetMPlayDev();
  Melodex207::SetMPlayDev();
  Melodex207::ResetDevNr();
  ASSERT_EQ(Melodex207::LoadMidiFile(), 1);
  EXPECT_EQ(Melodex207::Executed(), u"Yes");
  EXPECT_EQ(Melodex207::GetLength(), 1000);
  EXPECT_EQ(Melodex207::MidiFileName(), Utf8ToUtf16(song));
  EXPECT_EQ(Melodex207::GetRows(), 0);
  EXPECT_EQ(Melodex207::PlayMidiFile(), 1);
  EXPECT_GE(Melodex207::MPosition(), 0);
  EXPECT_EQ(Melodex207::PauseMidiFile(), 1);
  EXPECT_EQ(Melodex207::PlayMidiFile(), 1);
  EXPECT_EQ(Melodex207::StopMidiFile(), 1);
  EXPECT_EQ(Melodex207::MPosition(), 0);
  int volume = Melodex207::GetMPlayVol();
  EXPECT_EQ(Melodex207::DecreaseVol(), 1);
  EXPECT_EQ(Melodex207::GetMPlayVol(), volume - 1);
  EXPECT_EQ(Melodex207::IncreaseVol(), 1);
  EXPECT_EQ(Melodex207::DestroyForm(), 1);
  ::unsetenv("VELMOR_TEMP_DIR");
}

}  // namespace
