// The MIDI library without FluidSynth: its own program, so that nothing synth-related has run
// in the process before these tests.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/dynlib/DynLib.h"
#include "platform/midi/MelodexBinding.h"
#include "platform/midi/MelodexPlayer.h"
#include "platform/midi/MidiDevices.h"
#include "platform/midi/MidiSynthOutput.h"
#include "platform/midi/MidiText.h"
#include "tests/platform/midi/SmfBuilder.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

using namespace velmor::midi;
using namespace midi_test;

namespace {

bool FluidSynthLoaded() {
  void* module = ::dlopen(KFluidSynthLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (module) ::dlclose(module);
  return module != nullptr;
}

// One note on the piano for ATicks (480 ticks are 500 ms).
Bytes Note(std::uint32_t ATicks) {
  TTrack t;
  t.Program(0, 0, 0).NoteOn(0, 0, 60, 100).NoteOff(ATicks, 0, 60).End();
  return Smf(0, 480, {t});
}

// ASong as a file in ADir, and the path file the player reads its name from; returns the latter.
std::string WriteSong(const velmor_test::TempDir& ADir, const Bytes& ASong) {
  std::string song = ADir / "note.mid", pathFile = ADir / "VelmorM4MidiFile.txt";
  velmor_test::WriteFile(song, ASong);
  velmor_test::WriteText(pathFile, song);
  return pathFile;
}

TEST(MidiWithoutSynth, LibraryListsDevicesAndLoadsAFileWithoutLoadingFluidSynth) {
  ASSERT_FALSE(FluidSynthLoaded()) << "the test program itself brings FluidSynth in";
  std::string error;
  ASSERT_TRUE(Melodex207::Bind(error)) << error;
  velmor_test::TempDir dir;
  velmor_test::TEnv temp("VELMOR_TEMP_DIR", dir.Path().string());
  velmor_test::TEnv audio("VELMOR_AUDIO", "virtual");
  WriteSong(dir, Note(1440));
  ASSERT_EQ(Melodex207::CreateForm(), 1);
  Melodex207::ResetDevNr();
  EXPECT_EQ(Melodex207::GetNumDevs(), 1);
  EXPECT_EQ(Melodex207::GetDevName(), Utf8ToUtf16(KMidiSynthName));
  EXPECT_EQ(Melodex207::GetDevName(), Utf8ToUtf16(KMidiNullName));
  ASSERT_EQ(Melodex207::LoadMidiFile(), 1) << Utf16ToUtf8(Melodex207::Executed());
  EXPECT_EQ(Melodex207::GetLength(), 1500);
  EXPECT_FALSE(FluidSynthLoaded());
  EXPECT_EQ(Melodex207::DestroyForm(), 1);
  EXPECT_FALSE(FluidSynthLoaded());
}

// As when the synth cannot be created: the play is refused with the device's error, and
// the position stays at the start.
TEST(MidiWithoutSynth, SynthThatCannotBeLoadedRefusesThePlayWithTheReason) {
  velmor_test::TempDir dir;
  std::string pathFile = WriteSong(dir, Note(480));
  velmor_test::TEnv audio("VELMOR_AUDIO", "virtual");
  velmor_test::TEnv font("VELMOR_SOUNDFONT", pathFile);  // any file: FluidSynth is missing first
  velmor::dynlib::SetLibraryFile(KFluidSynthLibrary, dir / "missing/libfluidsynth.so.3");

  TMidiManualClock clock;
  TMidiSystemDevices devices;
  TMelodexPlayer player(clock, devices, [&] { return pathFile; });
  player.CreateForm();
  player.ResetDevNr();
  ASSERT_EQ(player.LoadMidiFile(), 1) << Utf16ToUtf8(player.Executed());
  EXPECT_EQ(player.PlayMidiFile(), 0);
  EXPECT_EQ(player.DeviceError(), "Software synth: cannot create the synth");
  EXPECT_EQ(Utf16ToUtf8(player.Executed()), "Software synth: cannot create the synth");
  clock.Advance(600 * 1000);
  EXPECT_EQ(player.MPosition(), 0);
  player.DestroyForm();
  velmor::dynlib::ResetLibraryFiles();
  EXPECT_FALSE(FluidSynthLoaded());
}

}  // namespace
