// Tables every file reader runs against files made by the reference tools at test time.
//
// To add a reader: describe it in a TReaderKind (how to make the reader, how a reference
// tool makes a file of a shape from a WAV file, how the reference tool decodes that file to
// the PCM the reader must deliver, and the texts it gives for bad input), pick its shapes,
// and call the three runners from a TEST:
//
//   TEST(ReaderTables, Mine) {
//     const TReaderKind Kind = {...};
//     RunStartAndSeekTable(Kind, {{"16-bit stereo", 16, 2, 44100}, ...});
//     RunBadInputTable(Kind);
//   }
//
// RunStartAndSeekTable, for each shape: the whole decode equals the tool's; StartSample
// before Init begins exactly at the frame (at or past the end: no data); Seek during a run
// lands exactly and Position says where (a kind that cannot seek: Seek fails and leaves
// Position); a seek past the end fails and leaves Position.
// Every shape is read by one reader object, and each announces (TotalSamples, Size, before
// and after Init) exactly what it delivers; a seek to the last frames delivers those frames.
// RunTwoFilesTable reads a tagged file and then an untagged one of another shape with one
// reader: the second has its own format, length and no tags.
// RunBadInputTable converts an empty file, a header alone, noise and a truncated file to
// WAV: the first three fail with the reader's reason and leave no file; the truncated one
// keeps what was good, unpadded, and says the source was damaged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio_files/ACS_Classes.h"

namespace reader_tables {

using TBytes = std::vector<std::uint8_t>;

// A shape of test file: integer PCM of Bits (or float) in Channels at Rate.
struct TShape {
  TShape(std::string AName, unsigned ABits, unsigned AChannels, unsigned ARate, std::string ALayout = "",
         unsigned AFrames = 0)
      : Name(std::move(AName)),
        Bits(ABits),
        Channels(AChannels),
        Rate(ARate),
        Layout(std::move(ALayout)),
        Frames(AFrames) {}
  std::string Name;
  unsigned Bits;
  unsigned Channels;
  unsigned Rate;
  std::string Layout;  // the kind's own variants ("plain", "ext", "float", "mp3", ...)
  unsigned Frames;     // 0: about a third of a second
};

struct TReaderKind {
  std::string Name;
  std::string Extension;  // of the files made (".flac"): some tools insist on it
  std::function<std::unique_ptr<TAuFileIn>()> Make;
  // Makes File from Wav (the shape's source made by sox); false when the tool failed.
  std::function<bool(const TShape& Shape, const std::string& Wav, const std::string& File)> Encode;
  // The PCM the reader must deliver for File, by the reference tool; empty: use the
  // reader's own whole decode (for data only this system decodes the same way).
  std::function<TBytes(const TShape& Shape, const std::string& File)> Reference;
  // Largest difference per sample from the reference (0: exact; lossy decoders differ).
  std::function<int(const TShape& Shape)> Tolerance;
  // Bad input: the bytes of File up to its first audio data, what Init raises for an
  // empty file, a header alone and noise, and the damage text of a truncated file.
  std::function<std::size_t(const TBytes& File)> HeaderBytes;
  std::string EmptyText, HeaderText, NoiseText, DamagedText;
  // False for a reader that cannot seek while it reads (start positions still hold).
  bool Seeks = true;
  // Frames of the reference decode when Reference is empty (no reference PCM to compare);
  // empty: the reader's own decode is the reference.
  std::function<int64_t(const TShape& Shape, const std::string& File)> ReferenceFrames{};
  // False for a reader that cannot know its length before the end (TotalSamples is -1).
  bool AnnouncesLength = true;
  // Makes File as Encode does, titled kTitle by kArtist; empty: the kind reads no tags.
  std::function<bool(const TShape& Shape, const std::string& Wav, const std::string& File)> EncodeTagged{};
};

inline const char* const kTitle = "First title";
inline const char* const kArtist = "First artist";

// Kind, with the encoder of its tagged files.
inline TReaderKind WithTags(TReaderKind Kind, decltype(TReaderKind::EncodeTagged) Tagged) {
  Kind.EncodeTagged = std::move(Tagged);
  return Kind;
}

// Frames of the source made for a shape.
unsigned FramesOf(const TShape& Shape);

// sox's tone for a shape: a tone of its own on every channel (250 Hz + 150 Hz per channel).
bool MakeSourceWav(const TShape& Shape, const std::string& Path, const std::string& SoxEncoding = "");
// ffmpeg's decode of a file as little-endian PCM of Bits (8 bits unsigned).
TBytes FfmpegPcm(const std::string& File, unsigned Bits);
// The bytes of a reader from Init to its end (then Flush); StartSample set first when >= 0.
TBytes ReadFrom(TAuFileIn& In, int64_t Start = -1);
// The frequency (of 100..2000 Hz in 10 Hz steps) that is strongest in one channel.
double StrongestTone(const TBytes& Pcm, unsigned Bits, unsigned Channels, unsigned Channel, unsigned Rate);

void RunStartAndSeekTable(const TReaderKind& Kind, const std::vector<TShape>& Shapes);
void RunTwoFilesTable(const TReaderKind& Kind, const TShape& First, const TShape& Second);
void RunBadInputTable(const TReaderKind& Kind);
// Appends an ID3v1 record titled kTitle by kArtist.
void AppendId3v1(const std::string& File);

}  // namespace reader_tables
