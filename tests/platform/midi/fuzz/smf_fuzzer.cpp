// Any bytes as a MIDI file: the parser throws ESmfError or gives events in time order whose
// payloads exist, and the lyrics made from them count no more than their rows hold.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "platform/midi/KarLyrics.h"
#include "platform/midi/SmfFile.h"
#include "tests/platform/midi/SmfBuilder.h"

using namespace velmor::midi;

namespace {

void Seed(const std::filesystem::path& ADir, const char* AName, const midi_test::Bytes& ABytes) {
  std::ofstream(ADir / AName, std::ios::binary)
      .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("VELMOR_FUZZ_SEED_DIR");
  // Seeds are written only when the environment names an existing, empty directory, so a corpus
  // already there is never overwritten.
  if (!dir || !std::filesystem::is_directory(dir) || !std::filesystem::is_empty(dir)) return 0;
  using namespace midi_test;
  Seed(dir, "note", OneNote(960));
  TTrack words;
  words.Text(0, "@KMIDI KARAOKE FILE").Text(0, "@TTitle").Text(0, "\\Hel").Text(240, "lo").Text(240, "/world").End();
  TTrack music;
  // The music track mixes a tempo, a program change, a sysex, running status (the bytes 62, 90
  // after the note-on with no status byte), a volume controller, a lyric ending in a return and a
  // second tempo.
  music.Tempo(0, 600000).Program(0, 0, 5).Raw(0, {0xF0, 3, 0x7E, 0x09, 0xF7}).NoteOn(0, 0, 60);
  music.Raw(0, {62, 90}).Control(100, 0, 7, 80).Lyric(0, "la\r").Tempo(100, 300000).NoteOff(200, 0, 60).End();
  Seed(dir, "karaoke", Smf(1, 96, {music, words}));
  // A negative SMPTE division: the high byte is 0x100 - 25, meaning 25 frames per second, and the
  // low byte gives 40 ticks per frame.
  Seed(dir, "smpte", Smf(0, (0x100 - 25) << 8 | 40, {TTrack().NoteOn(1500, 9, 36).End()}));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TSmfFile file;
  try {
    file = ParseSmf(std::span<const std::uint8_t>(AData, ASize));
  } catch (const ESmfError&) {
    return 0;
  }
  std::int64_t last = 0;
  for (const TSmfEvent& e : file.Events) {
    if (e.TimeUs < last) std::abort();
    last = e.TimeUs;
    if ((e.Kind == TSmfEventKind::Text || e.Kind == TSmfEventKind::SysEx) && e.Payload >= file.Payloads.size())
      std::abort();
  }
  // A successful parse must give at least one event, and the file length must equal the time of
  // the last event.
  if (file.Events.empty() || file.LengthUs != last) std::abort();
  // The parity of the input length picks the constructor's second argument, so both settings get
  // fuzzed.
  TKarLyrics lyrics(file, ASize % 2 == 0);
  std::size_t text = 0;
  for (const std::u16string& row : lyrics.Rows()) text += row.size() + 1;
  std::int32_t sung = lyrics.SungLength(file.LengthUs);
  // Each row adds one extra character for its break, so the sung length can never exceed text.
  if (sung < 0 || static_cast<std::size_t>(sung) > text) std::abort();
  return 0;
}
