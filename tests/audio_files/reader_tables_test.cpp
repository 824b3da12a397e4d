// The reader tables (reader_tables.h) applied to the WAV, FLAC, Ogg Vorbis and WavPack
// readers, and the placement of each speaker's channel in multichannel files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audio_files/ACS_FLAC.h"
#include "audio_files/ACS_Vorbis.h"
#include "audio_files/ACS_WavPack.h"
#include "audio_files/ACS_Wave.h"
#include "codec_fixtures.h"
#include "reader_tables.h"

namespace {

using namespace reader_tables;
using codec_test::Quote;
using codec_test::ReadBytes;
using codec_test::RunQuiet;
using codec_test::TTempDir;
using codec_test::WriteBytes;

// Shortens the sox command lines built below.
std::string Num(unsigned V) { return std::to_string(V); }

// The offset after the chunk header of "data".
std::size_t WavHeaderBytes(const TBytes& File) {
  // The scan starts at 12, after "RIFF", its size and "WAVE". It moves byte by byte to the first
  // "data" and returns the offset just past that chunk's id and size, or 0 when there is no
  // "data".
  for (std::size_t I = 12; I + 8 <= File.size(); ++I)
    if (std::memcmp(&File[I], "data", 4) == 0) return I + 8;
  return 0;
}

// "fLaC" and the metadata blocks.
std::size_t FlacHeaderBytes(const TBytes& File) {
  // Starts after "fLaC". Each block header has the last-block flag in bit 7 of its first byte and
  // a 24-bit length in the next three bytes. A 34-byte STREAMINFO block moves At from 4 to 4 + 4 +
  // 34 = 42.
  std::size_t At = 4;
  while (At + 4 <= File.size()) {
    const bool Last = File[At] & 0x80;
    At += 4 + (std::size_t(File[At + 1]) << 16 | std::size_t(File[At + 2]) << 8 | File[At + 3]);
    if (Last) break;
  }
  return At;
}

// The pages before the first one with a granule position (the header pages).
std::size_t OggHeaderBytes(const TBytes& File) {
  // Each Ogg page is a 27-byte header with the 64-bit little-endian granule position at offset 6
  // and the segment count at 26, followed by the segment table and the body. A page with one
  // 30-byte segment spans 27 + 1 + 30 = 58 bytes. The scan stops at the first page whose granule
  // is not 0.
  std::size_t At = 0;
  while (At + 27 <= File.size() && std::memcmp(&File[At], "OggS", 4) == 0) {
    uint64_t Granule = 0;
    for (int I = 0; I < 8; ++I) Granule |= uint64_t(File[At + 6 + I]) << (8 * I);
    if (Granule != 0) return At;
    const unsigned Segments = File[At + 26];
    std::size_t Body = 0;
    for (unsigned S = 0; S < Segments; ++S) Body += File[At + 27 + S];
    At += 27 + Segments + Body;
  }
  return At;
}

TBytes FlacReference(const TShape& Shape, const std::string& File) {
  // flac writes raw signed little-endian samples. Adding 128 to 8-bit bytes turns them into the
  // unsigned form the readers deliver, so −128 (0x80) becomes 0.
  TBytes Pcm = codec_test::ToolPcm("flac -d -s -c --force-raw-format --endian=little --sign=signed " + Quote(File));
  if (Shape.Bits == 8)
    for (auto& B : Pcm) B = static_cast<uint8_t>(B + 128);
  return Pcm;
}

const TReaderKind& WaveKind() {
  // Built once on first use. ReferenceFrames is set after the aggregate initialisation because it
  // comes after fields that the braces leave at their defaults.
  static const TReaderKind Kind = [] {
    TReaderKind K = {
      "WAV", ".wav", [] { return std::make_unique<TWaveIn>(); },
      [](const TShape& S, const std::string& Wav, const std::string& File) {
        // "plain": sox hands out the raw samples (unsigned at 8 bits), and codec_test::Wav wraps
        // them instead of sox writing the file. Encode reports failure when sox gave no bytes.
        if (S.Layout == "plain") {
          const std::string Enc = S.Bits == 8 ? "unsigned-integer" : "signed-integer";
          const TBytes Raw = codec_test::ToolPcm("sox " + Quote(Wav) + " -e " + Enc + " -t raw -");
          WriteBytes(File, codec_test::Wav(Raw, S.Bits, S.Channels, S.Rate));
          return !Raw.empty();
        }
        if (S.Layout == "ext" || S.Layout.empty()) return RunQuiet("sox " + Quote(Wav) + " -t wav " + Quote(File));
        if (S.Layout == "float")
          return RunQuiet("sox " + Quote(Wav) + " -e floating-point -b " + Num(S.Bits) + " -t wav " + Quote(File));
        if (S.Layout == "ima-adpcm" || S.Layout == "ms-adpcm")
          return RunQuiet("sox " + Quote(Wav) + " -e " + S.Layout + " " + Quote(File));
        if (S.Layout == "mp3")
          return RunQuiet("ffmpeg -v error -y -i " + Quote(Wav) + " -c:a libmp3lame -f wav " + Quote(File));
        // An unknown layout fails Encode, so the table's ASSERT on Encode stops that shape.
        return false;
      },
      // MPEG data is decoded by this system's own converter: it is its own reference.
      [](const TShape& S, const std::string& File) {
        if (S.Layout == "mp3") return TBytes();
        // ffmpeg's IMA decoder rounds each step once where the reader adds its parts (see
        // ReferenceFrames below). ffmpeg hands out the last block whole; the "fact" chunk (the
        // source's length) ends the data before the block's padding.
        if (S.Layout == "ima-adpcm") return TBytes();
        // The ffmpeg decode is cut to the source's length, FramesOf × 2 bytes × channels. MS ADPCM
        // stereo at 44100 Hz keeps 14707 × 4 = 58828 bytes, which drops the padding of the last
        // block.
        if (S.Layout == "ms-adpcm") {
          TBytes Pcm = FfmpegPcm(File, 16);
          Pcm.resize(std::min<std::size_t>(Pcm.size(), std::size_t(FramesOf(S)) * 2 * S.Channels));
          return Pcm;
        }
        // Float layouts are compared as 32-bit integers whatever their own width, with tolerance 2
        // from the next lambda. The four texts are, in order, for an empty file, a header alone,
        // noise and a truncated file.
        return FfmpegPcm(File, S.Layout == "float" ? 32 : S.Bits);
      },
      // ffmpeg rounds float to 32-bit integers, the reader floors.
      [](const TShape& S) { return S.Layout == "float" ? 2 : 0; }, WavHeaderBytes, "Not a valid wave file",
      "The wave file is truncated", "Not a valid wave file", "The wave file is truncated"};
    // IMA ADPCM: the length of the "fact" chunk, the source's.
    K.ReferenceFrames = [](const TShape& S, const std::string&) {
      // Only IMA ADPCM gets a length of its own. Other layouts return −1, so a layout without a
      // reference decode, such as mp3, has no length check.
      return S.Layout == "ima-adpcm" ? int64_t(FramesOf(S)) : int64_t(-1);
    };
    return K;
  }();
  return Kind;
}

const TReaderKind& FlacKind() {
  // No Tolerance, so the FLAC decode must match flac's exactly. The tagged encoder only adds TITLE
  // and ARTIST comments to the same command.
  static const TReaderKind Kind = WithTags({"FLAC",
                                   ".flac",
                                   [] { return std::make_unique<TFLACIn>(); },
                                   [](const TShape&, const std::string& Wav, const std::string& File) {
                                     // -f overwrites an existing file and -s keeps flac quiet.
                                     return RunQuiet("flac -s -f -o " + Quote(File) + " " + Quote(Wav));
                                   },
                                   FlacReference,
                                   {},
                                   FlacHeaderBytes,
                                   "Sinc lost or corrupt data",
                                   "Error reading FLAC file",
                                   "Sinc lost or corrupt data",
                                   "Error reading FLAC file"},
      [](const TShape&, const std::string& Wav, const std::string& File) {
        return RunQuiet("flac -s -f -T " + Quote(std::string("TITLE=") + kTitle) + " -T " +
                        Quote(std::string("ARTIST=") + kArtist) + " -o " + Quote(File) + " " + Quote(Wav));
      });
  return Kind;
}

const TReaderKind& VorbisKind() {
  static const TReaderKind Kind = WithTags({
      "Ogg Vorbis", ".ogg", [] { return std::make_unique<TVorbisIn>(); },
      [](const TShape&, const std::string& Wav, const std::string& File) {
        return RunQuiet("oggenc -Q -o " + Quote(File) + " " + Quote(Wav));
      },
      // oggdec decodes with libvorbis but hands channels out in Vorbis order; ffmpeg's own
      // decoder gives them in speaker (WAV) order, within 1 of libvorbis.
      [](const TShape& S, const std::string& File) {
        // Up to two channels, oggdec's raw output is the reference with tolerance 0. Beyond that
        // the reference is ffmpeg's 16-bit decode, allowed to differ by 1 per sample.
        return S.Channels <= 2 ? codec_test::ToolPcm("oggdec -Q -R -o - " + Quote(File)) : FfmpegPcm(File, 16);
      },
      [](const TShape& S) { return S.Channels <= 2 ? 0 : 1; }, OggHeaderBytes,
      "Failed to open an ogg file: not an Ogg Vorbis file", "Failed to read an ogg file: the file is truncated",
      "Failed to open an ogg file: not an Ogg Vorbis file", "Failed to read an ogg file: the file is truncated"},
      [](const TShape&, const std::string& Wav, const std::string& File) {
        return RunQuiet("oggenc -Q -t " + Quote(kTitle) + " -a " + Quote(kArtist) + " -o " + Quote(File) + " " +
                        Quote(Wav));
      });
  return Kind;
}

const TReaderKind& WavpackKind() {
  static const TReaderKind Kind = WithTags({
      "WavPack",
      ".wv",
      [] { return std::make_unique<TWVIn>(); },
      [](const TShape& S, const std::string& Wav, const std::string& File) {
        // A float shape first converts the source into a 32-bit float WAV next to it, and wavpack
        // encodes that instead.
        std::string From = Wav;
        if (S.Layout == "float") {
          From = Wav + ".float.wav";
          if (!RunQuiet("sox " + Quote(Wav) + " -e floating-point -b 32 " + Quote(From))) return false;
        }
        return RunQuiet("wavpack -q -y " + Quote(From) + " -o " + Quote(File));
      },
      [](const TShape& S, const std::string& File) { return FfmpegPcm(File, S.Layout == "float" ? 32 : S.Bits); },
      [](const TShape& S) { return S.Layout == "float" ? 2 : 0; },
      [](const TBytes&) { return std::size_t{32}; },
      "Unable to open WavPack-stream! Error: \"can't read all of WavPack file!\"",
      "Unable to open WavPack-stream! Error: \"can't read all of WavPack file!\"",
      "Unable to open WavPack-stream! Error: \"not compatible with this version of WavPack file!\"",
      "can't read all of last block!"},
      [](const TShape&, const std::string& Wav, const std::string& File) {
        // The same wavpack command, with Title and Artist added through -w.
        return RunQuiet("wavpack -q -y -w " + Quote(std::string("Title=") + kTitle) + " -w " +
                        Quote(std::string("Artist=") + kArtist) + " " + Quote(Wav) + " -o " + Quote(File));
      });
  return Kind;
}

}  // namespace

TEST(ReaderTables, WaveStartsAndSeeks) {
  // None of these shapes sets Frames, so each source has FramesOf's default length.
  RunStartAndSeekTable(WaveKind(), {{"8-bit mono 11025 plain", 8, 1, 11025, "plain"},
                                    {"16-bit stereo 22050 plain", 16, 2, 22050, "plain"},
                                    {"24-bit stereo 96000 plain", 24, 2, 96000, "plain"},
                                    {"32-bit mono 44100 plain", 32, 1, 44100, "plain"},
                                    {"24-bit stereo 48000 extensible", 24, 2, 48000, "ext"},
                                    {"16-bit 6 channels extensible", 16, 6, 44100, "ext"},
                                    {"32-bit mono extensible", 32, 1, 22050, "ext"},
                                    {"32-bit float stereo", 32, 2, 44100, "float"},
                                    {"64-bit float mono 22050", 64, 1, 22050, "float"},
                                    {"32-bit float 6 channels extensible", 32, 6, 48000, "float"},
                                    {"MPEG layer 3 stereo", 16, 2, 44100, "mp3"},
                                    {"MPEG layer 3 mono 22050", 16, 1, 22050, "mp3"}});
}

// ADPCM starts and seeks land on a block's first frame, so these shapes are held to their
// length and decode only: what is announced is what is delivered, the "fact" chunk's length.
TEST(ReaderTables, WaveAdpcmLengths) {
  const std::vector<TShape> Shapes = {{"IMA ADPCM stereo 22050", 16, 2, 22050, "ima-adpcm"},
                                      {"IMA ADPCM mono 8000", 16, 1, 8000, "ima-adpcm"},
                                      {"MS ADPCM stereo 44100", 16, 2, 44100, "ms-adpcm"},
                                      {"MS ADPCM mono 11025", 16, 1, 11025, "ms-adpcm"}};
  // One reader serves all four files, so each SetFileName must reset what the previous file left.
  TWaveIn In;
  for (const TShape& S : Shapes) {
    SCOPED_TRACE(S.Name);
    TTempDir Dir;
    const std::string Wav = Dir / "source.wav", File = Dir / "file.wav";
    ASSERT_TRUE(MakeSourceWav(S, Wav));
    ASSERT_TRUE(WaveKind().Encode(S, Wav, File));
    In.SetFileName(File);
    ASSERT_TRUE(In.Valid());
    const int64_t Announced = In.TotalSamples();
    const TBytes Pcm = ReadFrom(In);
    // The announced length must be the source's, and the PCM must be 16-bit: 2 bytes for each
    // channel of each frame.
    EXPECT_EQ(Announced, int64_t(FramesOf(S)));
    EXPECT_EQ(int64_t(Pcm.size() / (2 * S.Channels)), Announced);
    const TBytes Ref = WaveKind().Reference(S, File);
    // IMA ADPCM has an empty reference, so only the MS ADPCM shapes are compared with ffmpeg
    // sample for sample.
    if (!Ref.empty()) {
      EXPECT_EQ(Pcm, Ref) << "ffmpeg's decode";
    }
  }
}

TEST(ReaderTables, FlacStartsAndSeeks) {
  RunStartAndSeekTable(FlacKind(), {{"8-bit mono 11025", 8, 1, 11025},
                                    {"16-bit stereo 44100", 16, 2, 44100},
                                    {"24-bit stereo 96000", 24, 2, 96000},
                                    {"24-bit mono 22050", 24, 1, 22050},
                                    {"16-bit 6 channels 48000", 16, 6, 48000}});
}

TEST(ReaderTables, VorbisStartsAndSeeks) {
  RunStartAndSeekTable(VorbisKind(), {{"mono 22050", 16, 1, 22050},
                                      {"stereo 44100", 16, 2, 44100},
                                      {"8-bit source stereo 11025", 8, 2, 11025},
                                      {"6 channels 48000", 16, 6, 48000}});
}

TEST(ReaderTables, WavpackStartsAndSeeks) {
  RunStartAndSeekTable(WavpackKind(), {{"8-bit mono 11025", 8, 1, 11025},
                                       {"16-bit stereo 44100", 16, 2, 44100},
                                       {"24-bit stereo 96000", 24, 2, 96000},
                                       {"32-bit mono 22050", 32, 1, 22050},
                                       {"16-bit 6 channels 44100", 16, 6, 44100},
                                       {"32-bit float mono", 32, 1, 44100, "float"}});
}

// Each kind runs the same four bad inputs, each with the texts from its own TReaderKind.
TEST(ReaderTables, WaveBadInput) { RunBadInputTable(WaveKind()); }
TEST(ReaderTables, FlacBadInput) { RunBadInputTable(FlacKind()); }
TEST(ReaderTables, VorbisBadInput) { RunBadInputTable(VorbisKind()); }
TEST(ReaderTables, WavpackBadInput) { RunBadInputTable(WavpackKind()); }

TEST(ReaderTables, WaveTwoFiles) {
  // Each pair changes bits, channels and rate at once. The second pair goes from float to IMA
  // ADPCM, which has no reference decode.
  RunTwoFilesTable(WaveKind(), {"24-bit stereo 48000", 24, 2, 48000, "plain"}, {"8-bit mono 11025", 8, 1, 11025, "plain"});
  RunTwoFilesTable(WaveKind(), {"float stereo", 32, 2, 44100, "float"}, {"IMA ADPCM mono", 16, 1, 22050, "ima-adpcm"});
}
TEST(ReaderTables, FlacTwoFiles) {
  // A tagged 24-bit stereo FLAC file, then an untagged 8-bit mono one, then the tagged file again.
  RunTwoFilesTable(FlacKind(), {"24-bit stereo 48000", 24, 2, 48000}, {"8-bit mono 11025", 8, 1, 11025});
}
TEST(ReaderTables, VorbisTwoFiles) {
  RunTwoFilesTable(VorbisKind(), {"stereo 44100", 16, 2, 44100}, {"mono 22050", 16, 1, 22050});
}
TEST(ReaderTables, WavpackTwoFiles) {
  RunTwoFilesTable(WavpackKind(), {"24-bit stereo 48000", 24, 2, 48000}, {"16-bit mono 22050", 16, 1, 22050});
}
