/*
 * Implements IMidiOutput with a FluidSynth instance whose functions come from the table
 * FluidSynthLibrary() returns, so every call goes through FFluid. OpenMidiSynth builds the object
 * and runs Open. Open creates the settings, the synth and the SoundFont in that order, then either
 * an ALSA audio driver (live) or a WAV writer (rendering). Live, FluidSynth's driver pulls sound
 * on its own; rendering, the caller drives time through Advance, which makes as many frames as the
 * elapsed play time needs. Messages reach the synth through ShortMessage and SysEx in either mode.
 */
#include "platform/midi/MidiSynthOutput.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "platform/midi/FluidSynthLibrary.h"
#include "platform/riff/RiffWriter.h"

namespace velmor::midi {
namespace {

// True only for a path that exists and is a regular file; a directory or a missing path gives
// false.
bool IsFile(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr double KSynthGain = 0.5;
// Also the answer when FluidSynth itself cannot be loaded.
constexpr const char* KCannotCreate = "cannot create the synth";

class TMidiSynthOutput : public IMidiOutput {
 public:
  // Frees in reverse order of creation, the driver before the synth it takes sound from. Each
  // member is checked, so an object whose Open failed part way is torn down by this too.
  ~TMidiSynthOutput() override {
    if (FDriver) FFluid->delete_fluid_audio_driver(FDriver);
    if (FWav.IsOpen()) FWav.Close();
    if (FSynth) FFluid->delete_fluid_synth(FSynth);
    if (FSettings) FFluid->delete_fluid_settings(FSettings);
  }

  // Settings are put in before new_fluid_synth, which reads them then; the audio driver settings
  // matter only to new_fluid_audio_driver and so can follow it. On any failure this returns false
  // and leaves what it made to the destructor, which runs when OpenMidiSynth drops the object.
  bool Open(const TMidiSynthOptions& AOptions, std::string& AError) {
    std::string font = AOptions.SoundFont.empty() ? DefaultSoundFont() : AOptions.SoundFont;
    if (font.empty()) return Failed(AError, "no General MIDI SoundFont found");
    FFluid = FluidSynthLibrary();
    if (!FFluid) return Failed(AError, KCannotCreate);
    FSettings = FFluid->new_fluid_settings();
    if (!FSettings) return Failed(AError, "cannot create the synth's settings");
    FRate = AOptions.SampleRate;
    FFluid->fluid_settings_setnum(FSettings, "synth.sample-rate", FRate);
    // Messages can arrive from the caller's thread while the live driver renders on its own
    // thread.
    FFluid->fluid_settings_setint(FSettings, "synth.threadsafe-api", 1);
    // FluidSynth's own gain (0.2) leaves a General MIDI piece some 14 dB below full scale.
    FFluid->fluid_settings_setnum(FSettings, "synth.gain", KSynthGain);
    FSynth = FFluid->new_fluid_synth(FSettings);
    if (!FSynth) return Failed(AError, KCannotCreate);
    if (FFluid->fluid_synth_sfload(FSynth, font.c_str(), 1) == FLUID_FAILED)
      return Failed(AError, "cannot load the SoundFont " + font);
    // Rendering makes no driver; without a WAV path nothing is opened, and Advance then does
    // nothing.
    FRender = AOptions.Render;
    if (FRender) {
      if (!AOptions.WavPath.empty() &&
          !FWav.Create(AOptions.WavPath, riff::PcmFormat(static_cast<std::uint32_t>(FRate), 16, 2)))
        return Failed(AError, "cannot write " + AOptions.WavPath);
    } else {
      FFluid->fluid_settings_setstr(FSettings, "audio.driver", "alsa");
      FFluid->fluid_settings_setstr(FSettings, "audio.alsa.device", "default");
      FDriver = FFluid->new_fluid_audio_driver(FSettings, FSynth);
      if (!FDriver) return Failed(AError, "cannot open the sound device for the synth");
    }
    return true;
  }

  void ShortMessage(std::uint8_t AStatus, std::uint8_t AData1, std::uint8_t AData2) override {
    int ch = AStatus & 0x0F;
    switch (AStatus & 0xF0) {
      case 0x80: FFluid->fluid_synth_noteoff(FSynth, ch, AData1); break;
      case 0x90: FFluid->fluid_synth_noteon(FSynth, ch, AData1, AData2); break;
      case 0xA0: FFluid->fluid_synth_key_pressure(FSynth, ch, AData1, AData2); break;
      case 0xB0: FFluid->fluid_synth_cc(FSynth, ch, AData1, AData2); break;
      case 0xC0: FFluid->fluid_synth_program_change(FSynth, ch, AData1); break;
      case 0xD0: FFluid->fluid_synth_channel_pressure(FSynth, ch, AData1); break;
      // The two 7-bit data bytes make one 14-bit value, low byte first: 0x00, 0x40 gives 0x2000 =
      // 8192, the centre.
      case 0xE0: FFluid->fluid_synth_pitch_bend(FSynth, ch, AData1 | AData2 << 7); break;
      // System statuses (0xF0 and up) are not passed on here.
      default: break;
    }
  }

  void SysEx(std::string_view ABytes) override {
    // The synth takes the message without its F0 and F7.
    if (ABytes.size() < 2 || static_cast<std::uint8_t>(ABytes.front()) != 0xF0) return;
    ABytes.remove_prefix(1);
    // A message without the closing F7 is sent as it is; one that does not start with F0, such as
    // an F7 escape's bytes, was dropped above.
    if (static_cast<std::uint8_t>(ABytes.back()) == 0xF7) ABytes.remove_suffix(1);
    FFluid->fluid_synth_sysex(FSynth, ABytes.data(), static_cast<int>(ABytes.size()), nullptr, nullptr, nullptr, 0);
  }

  void Advance(std::int64_t ATimeUs) override {
    if (!FRender || !FWav.IsOpen()) return;
    // Frames due at this time, with a 128-bit product so that large times cannot overflow: 1.5 s
    // at 44100 Hz gives 1500000 * 44100 / 1000000 = 66150. A time at or before what is already
    // rendered adds nothing, as FFrames only grows.
    auto target = static_cast<std::int64_t>(static_cast<__int128>(ATimeUs) * FRate / 1000000);
    std::array<std::int16_t, 2 * 1024> block{};
    while (FFrames < target) {
      int frames = static_cast<int>(std::min<std::int64_t>(target - FFrames, 1024));
      // Left and right go interleaved into one buffer (offsets 0 and 1, stride 2); each frame is
      // two 16-bit samples, hence 4 bytes appended per frame.
      FFluid->fluid_synth_write_s16(FSynth, frames, block.data(), 0, 2, block.data(), 1, 2);
      FWav.Append(block.data(), static_cast<std::size_t>(frames) * 4);
      FFrames += frames;
    }
  }

 private:
  static bool Failed(std::string& AError, std::string AWhy) {
    AError = "Software synth: " + std::move(AWhy);
    return false;
  }

  const TFluidSynthLibrary* FFluid = nullptr;  // set before anything is made with it
  fluid_settings_t* FSettings = nullptr;
  fluid_synth_t* FSynth = nullptr;
  fluid_audio_driver_t* FDriver = nullptr;
  riff::WaveWriter FWav;
  bool FRender = false;
  int FRate = 44100;
  std::int64_t FFrames = 0;  // rendered so far
};

}  // namespace

std::string DefaultSoundFont() {
  // A non-empty variable wins without any check that its file exists; otherwise the first listed
  // path that is a regular file.
  if (const char* font = std::getenv("VELMOR_SOUNDFONT"); font && *font) return font;
  for (const char* path : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                           "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/default.sf2"})
    if (IsFile(path)) return path;
  return "";
}

std::unique_ptr<IMidiOutput> OpenMidiSynth(const TMidiSynthOptions& AOptions, std::string& AError) {
  auto synth = std::make_unique<TMidiSynthOutput>();
  if (!synth->Open(AOptions, AError)) return nullptr;
  return synth;
}

}  // namespace velmor::midi
