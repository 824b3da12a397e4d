// Hand-built tag bytes shared by the tag tests and the tag fuzzers' seed files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tags_samples {

using TBytes = std::vector<std::uint8_t>;

// Appends the string's bytes without a terminating zero.
inline void Append(TBytes& Out, const std::string& Text) { Out.insert(Out.end(), Text.begin(), Text.end()); }

// Writes the least significant byte first: 62 gives 3E 00 00 00.
inline void AppendLE32(TBytes& Out, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
}

// Writes the low Bytes bytes of V, most significant first; 3 gives the 24-bit sizes of version 2
// frames.
inline void AppendBE(TBytes& Out, std::uint32_t V, int Bytes) {
  for (int I = Bytes - 1; I >= 0; --I) Out.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
}

// Writes 7 bits per byte with each high bit zero, so 128 becomes 00 00 01 00 and values of 2^28 or
// more lose their top bits.
inline void AppendSyncsafe(TBytes& Out, std::uint32_t V) {
  for (int I = 3; I >= 0; --I) Out.push_back(static_cast<std::uint8_t>((V >> (7 * I)) & 0x7F));
}

// ---- ID3v1

struct TId3v1Fields {
  std::string Title, Artist, Album, Year, Comment;  // raw bytes, cut or zero-filled
  int Byte125 = -1, Byte126 = -1;                   // override the comment's last bytes
  // The genre index, written as the block's last byte.
  std::uint8_t Genre = 0;
};

// Builds the 128-byte block: "TAG", then title, artist and album (30 bytes each), year (4),
// comment (30) and genre. Each field is zero-filled or cut to its width. The overrides are applied
// to the comment's last two bytes while the vector holds 127 bytes, before the genre byte is
// pushed.
inline TBytes Id3v1Block(const TId3v1Fields& F) {
  TBytes B = {'T', 'A', 'G'};
  auto Field = [&](const std::string& S, std::size_t N) {
    for (std::size_t I = 0; I < N; ++I) B.push_back(I < S.size() ? static_cast<std::uint8_t>(S[I]) : 0);
  };
  Field(F.Title, 30);
  Field(F.Artist, 30);
  Field(F.Album, 30);
  Field(F.Year, 4);
  Field(F.Comment, 30);
  if (F.Byte125 >= 0) B[125] = static_cast<std::uint8_t>(F.Byte125);
  if (F.Byte126 >= 0) B[126] = static_cast<std::uint8_t>(F.Byte126);
  B.push_back(F.Genre);
  return B;
}

// ---- ID3v2

// One frame: its identifier (3 or 4 characters) and its data (encoding byte included).
struct TFrame {
  // Three characters for version 2 tags and four otherwise, written as given.
  std::string Id;
  TBytes Data;
  // When not negative, written in place of Data's size.
  std::int64_t SizeOverride = -1;  // a size field that lies
};

// Puts the encoding byte in front of the text, the form ID3v2 text frames take.
inline TBytes TextData(std::uint8_t Encoding, const TBytes& Text) {
  TBytes D = {Encoding};
  D.insert(D.end(), Text.begin(), Text.end());
  return D;
}

inline TBytes TextData(std::uint8_t Encoding, const std::string& Text) {
  return TextData(Encoding, TBytes(Text.begin(), Text.end()));
}

// A whole tag: header, frames, Padding zero bytes.
inline TBytes Id3v2Tag(std::uint8_t Version, const std::vector<TFrame>& Frames, std::size_t Padding = 0,
                       std::uint8_t Flags = 0, std::int64_t SizeOverride = -1) {
  // In version 2 a frame header is the identifier and a 3-byte size. Versions 3 and 4 use a 4-byte
  // size, plain in 3 and syncsafe in 4, followed by two zero flag bytes. Sizes, including
  // overrides, are cast to 32 bits before being written.
  TBytes Body;
  for (const auto& F : Frames) {
    Append(Body, F.Id);
    const auto Size = static_cast<std::uint32_t>(F.SizeOverride >= 0 ? F.SizeOverride : std::int64_t(F.Data.size()));
    if (Version == 2) {
      AppendBE(Body, Size, 3);
    } else {
      if (Version == 4)
        AppendSyncsafe(Body, Size);
      else
        AppendBE(Body, Size, 4);
      Body.push_back(0);
      Body.push_back(0);
    }
    Body.insert(Body.end(), F.Data.begin(), F.Data.end());
  }
  Body.insert(Body.end(), Padding, 0);
  // The header is the mark, the version, a zero revision and Flags, then the syncsafe size of the
  // frames plus padding, not counting these 10 bytes.
  TBytes Tag = {'I', 'D', '3', Version, 0, Flags};
  AppendSyncsafe(Tag, static_cast<std::uint32_t>(SizeOverride >= 0 ? SizeOverride : std::int64_t(Body.size())));
  Tag.insert(Tag.end(), Body.begin(), Body.end());
  return Tag;
}

// ---- APEv2

struct TApeItem {
  std::string Key;
  std::string Value;
  std::uint32_t Flags = 0;
  // When not negative, written in place of the value's length.
  std::int64_t LengthOverride = -1;
};

// Items and footer (and a header in front when WithHeader), as they end a file.
inline TBytes ApeTag(const std::vector<TApeItem>& Items, bool WithHeader = false, std::uint32_t Version = 2000,
                     std::int64_t SizeOverride = -1, std::int64_t CountOverride = -1) {
  TBytes Body;
  for (const auto& I : Items) {
    // Each item is the value length, the flags, the key, a zero byte and then the value; all
    // numbers are little-endian.
    AppendLE32(Body,
               static_cast<std::uint32_t>(I.LengthOverride >= 0 ? I.LengthOverride : std::int64_t(I.Value.size())));
    AppendLE32(Body, I.Flags);
    Append(Body, I.Key);
    Body.push_back(0);
    Append(Body, I.Value);
  }
  auto Frame = [&](bool IsHeader) {
    TBytes F;
    Append(F, "APETAGEX");
    AppendLE32(F, Version);
    // The size counts the items and the 32-byte footer but not the header: two one-byte items with
    // five-character keys give 30 + 32 = 62.
    AppendLE32(F, static_cast<std::uint32_t>(SizeOverride >= 0 ? SizeOverride : std::int64_t(Body.size() + 32)));
    AppendLE32(F, static_cast<std::uint32_t>(CountOverride >= 0 ? CountOverride : std::int64_t(Items.size())));
    // Bit 31 says the tag has a header and is set in both copies; bit 29 marks the copy that is
    // the header.
    AppendLE32(F, (WithHeader ? 0x80000000u : 0u) | (IsHeader ? 0x20000000u : 0u));
    // Eight reserved zero bytes bring the frame to 32 bytes.
    F.insert(F.end(), 8, 0);
    return F;
  };
  TBytes Out;
  if (WithHeader) Out = Frame(true);
  Out.insert(Out.end(), Body.begin(), Body.end());
  const TBytes Footer = Frame(false);
  Out.insert(Out.end(), Footer.begin(), Footer.end());
  return Out;
}

// A few bytes that stand for audio around the tags.
inline TBytes FakeAudio(std::size_t Bytes = 64) {
  TBytes A(Bytes);
  for (std::size_t I = 0; I < Bytes; ++I) A[I] = static_cast<std::uint8_t>(0xFF - I * 7);
  return A;
}

// The seed inputs of the fuzzers.
inline std::vector<TBytes> Id3v1Seeds() {
  TBytes A = FakeAudio();
  // The aggregate fills the fields in order: five texts, then Byte125 0 and Byte126 5 (a 1.1
  // track), then genre 8.
  const TBytes B = Id3v1Block({"Title", "Artist", "Album", "1999", "Comment", 0, 5, 8});
  A.insert(A.end(), B.begin(), B.end());
  // A version 1.0 comment ending in " 7", a year with a letter in it, and a genre beyond the
  // table.
  return {A, Id3v1Block({"  x", "", "", "19x9", std::string(30, 'c'), ' ', '7', 200})};
}

inline std::vector<TBytes> Id3v2Seeds() {
  const TBytes Utf16Be = {0xFE, 0xFF, 0x00, 'T', 0x00, 'i'};
  // One tag per version: 2.2 with little-endian UTF-16, 2.3 with big-endian UTF-16, 2.4 with the
  // footer flag and a frame above 127 bytes, and 2.4 with a TALB size that runs past the tag.
  return {
      Id3v2Tag(2, {{"TT2", TextData(0, "Title")}, {"TP1", TextData(1, TBytes{0xFF, 0xFE, 'A', 0})}}, 4),
      Id3v2Tag(3, {{"TIT2", TextData(1, Utf16Be)}, {"TALB", TextData(0, "Alb")}, {"TRCK", TextData(0, "3")}}, 8),
      Id3v2Tag(4, {{"TIT2", TextData(3, std::string(200, 'x'))}, {"TPE1", TextData(3, "Art")}}, 16, 0x10),
      Id3v2Tag(4, {{"TIT2", TextData(3, "Ok")}, {"TALB", TextData(3, "x"), 999}}),
  };
}

inline std::vector<TBytes> ApeSeeds() {
  TBytes A = FakeAudio();
  const TBytes T = ApeTag({{"Title", "T"}, {"ALBUM", "x"}, {"Artist", "bin", 2}, {"Year", "2001"}}, true);
  A.insert(A.end(), T.begin(), T.end());
  // A tag with a header and a binary item, a tag with a value length past its end, and one with a
  // key longer than the reader accepts.
  return {A, ApeTag({{"Title", "T"}, {"Album", "A", 0, 1000}}), ApeTag({{std::string(600, 'k'), "v"}})};
}

}  // namespace tags_samples
