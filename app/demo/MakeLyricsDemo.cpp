// Writes the lyrics demo into a folder: a short tune of our own as a WAV file, its ".skar"
// timing file and the playlist "LyricsDemo.slist" that holds it.
//   velmor_make_lyrics_demo FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/riff/RiffWriter.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kNoteFrames = kRate / 2;
// Semitones above middle C, one note each half second; -1 rests.
constexpr int kTune[] = {0, 2, 4, 0, 4, 5, 7, -1, 7, 9, 7, 5, 4, 2, 0, -1};
constexpr std::uint32_t kFrames = kNoteFrames * (sizeof kTune / sizeof kTune[0]);

// The words sung on the notes from the first on; each one's length is how far the highlight
// moves, the last word of a line counting its line break too.
const char* const kText[] = {"Little tune of ours, sing along,", "every word lights up in song."};
const char* const kFragments[] = {"Little ", "tune ", "of ", "ours, ", "sing ", "a",    "long, ",
                                  "every ",  "word ", "lights ", "up ", "in ", "song."};

std::vector<std::int16_t> Tune() {
  std::vector<std::int16_t> samples;
  samples.reserve(std::size_t{kFrames} * 2);
  const double pi = std::acos(-1.0);
  for (int note : kTune) {
    const double hz = 261.6256 * std::pow(2.0, note / 12.0);
    for (std::uint32_t i = 0; i < kNoteFrames; ++i) {
      double v = 0;
      if (note >= 0) {
        const double t = static_cast<double>(i) / kRate;
        // A soft attack and a decay, so that notes do not click.
        const double envelope = std::min(1.0, i / 400.0) * std::exp(-3.0 * t);
        v = envelope * (0.7 * std::sin(2 * pi * hz * t) + 0.3 * std::sin(4 * pi * hz * t));
      }
      const auto s = static_cast<std::int16_t>(std::lround(v * 9000));
      samples.push_back(s);
      samples.push_back(s);
    }
  }
  return samples;
}

bool WriteLines(const std::filesystem::path& APath, const std::vector<std::string>& ALines) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  for (const std::string& line : ALines) out << line << "\r\n";
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmor_make_lyrics_demo FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  const std::filesystem::path wav = folder / "LyricsDemo.wav";
  const std::vector<std::int16_t> samples = Tune();
  riff::WaveWriter writer;
  if (!writer.Create(wav.string(), riff::PcmFormat(kRate, 16, 2)) ||
      !writer.Append(samples.data(), samples.size() * sizeof samples[0]) || !writer.Close()) {
    std::fprintf(stderr, "cannot write %s\n", wav.c_str());
    return 1;
  }
  const std::size_t texts = sizeof kText / sizeof kText[0];
  const std::size_t fragments = sizeof kFragments / sizeof kFragments[0];
  std::vector<std::string> skar = {"Audio lyrics data file", std::to_string(texts) + "/" + std::to_string(fragments) +
                                                                 "/" + std::to_string(fragments) + "/" +
                                                                 std::to_string(kFrames) + "/0/"};
  skar.insert(skar.end(), std::begin(kText), std::end(kText));
  for (std::size_t i = 0; i < fragments; ++i) {
    skar.push_back(std::to_string(i * kNoteFrames + 1));
    skar.push_back(kFragments[i]);
  }
  if (!WriteLines(folder / "LyricsDemo_wav.skar", skar) ||
      !WriteLines(folder / "LyricsDemo.slist", {wav.string(), "None"})) {
    std::fprintf(stderr, "cannot write the demo's text files in %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
