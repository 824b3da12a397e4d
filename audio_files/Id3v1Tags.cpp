/*
 * Reads and writes the fixed-size ID3v1 block at the end of a file, keeping its fields in the
 * TAuTags store under lower-case keys. Text is Latin-1 on disk and UTF-8 in the store, while year,
 * track and genre are held as integers. ReadTagsInfo alone locates the block: the last
 * sizeof(TId3v1TagsInfo) bytes, accepted when they begin with "TAG". Presents wraps it and
 * restores the file offset, while ReadFromFile and WriteToFile leave the offset at the end of the
 * file. Genre ids index kGenres, and GenreName and GenreId both map an id outside it to
 * kDefaultGenre.
 */
#include "audio_files/Id3v1Tags.h"

#include <cstring>
#include <string_view>

#include "audio_files/TagFile.h"
#include "audio_files/TagText.h"

using namespace velmor::tags;

namespace {

// Genre names by numeric id; SetGenre searches it by name and GenreName indexes it, both within
// its kGenreCount entries.
constexpr const char* kGenres[TId3v1Tags::kGenreCount] = {"Blues",
                                                          "Classic Rock",
                                                          "Country",
                                                          "Dance",
                                                          "Disco",
                                                          "Funk",
                                                          "Grunge",
                                                          "Hip-Hop",
                                                          "Jazz",
                                                          "Metal",
                                                          "New Age",
                                                          "Oldies",
                                                          "Other",
                                                          "Pop",
                                                          "R&B",
                                                          "Rap",
                                                          "Reggae",
                                                          "Rock",
                                                          "Techno",
                                                          "Industrial",
                                                          "Alternative",
                                                          "Ska",
                                                          "Death metal",
                                                          "Pranks",
                                                          "Soundtrack",
                                                          "Euro-Techno",
                                                          "Ambient",
                                                          "Trip-Hop",
                                                          "Vocal",
                                                          "Jazz+Funk",
                                                          "Fusion",
                                                          "Trance",
                                                          "Classical",
                                                          "Instrumental",
                                                          "Acid",
                                                          "House",
                                                          "Game",
                                                          "Sound Clip",
                                                          "Gospel",
                                                          "Noise",
                                                          "Alt. Rock",
                                                          "Bass",
                                                          "Soul",
                                                          "Punk",
                                                          "Space",
                                                          "Meditative",
                                                          "Instrumental pop",
                                                          "Instrumental rock",
                                                          "Ethnic",
                                                          "Gothic",
                                                          "Darkwave",
                                                          "Techno-Industrial",
                                                          "Electronic",
                                                          "Pop-Folk",
                                                          "Eurodance",
                                                          "Dream",
                                                          "Southern Rock",
                                                          "Comedy",
                                                          "Cult",
                                                          "Gangsta",
                                                          "Top 40",
                                                          "Christian Rap",
                                                          "Pop/Funk",
                                                          "Jungle",
                                                          "Native American",
                                                          "Cabaret",
                                                          "New Wave",
                                                          "Psychedelic",
                                                          "Rave",
                                                          "Showtunes",
                                                          "Trailer",
                                                          "Lo-Fi",
                                                          "Tribal",
                                                          "Acid Punk",
                                                          "Acid Jazz",
                                                          "Polka",
                                                          "Retro",
                                                          "Musical",
                                                          "Rock & Roll",
                                                          "Hard Rock",
                                                          "Folk",
                                                          "Folk-Rock",
                                                          "National Folk",
                                                          "Swing",
                                                          "Fast Fusion",
                                                          "Bebob",
                                                          "Latin",
                                                          "Revival",
                                                          "Celtic",
                                                          "Bluegrass",
                                                          "Avantgarde",
                                                          "Gothic Rock",
                                                          "Progressive Rock",
                                                          "Psychedelic Rock",
                                                          "Symphonic Rock",
                                                          "Slow Rock",
                                                          "Big Band",
                                                          "Chorus",
                                                          "Easy Listening",
                                                          "Acoustic",
                                                          "Humour",
                                                          "Speech",
                                                          "Chanson",
                                                          "Opera",
                                                          "Chamber music",
                                                          "Sonata",
                                                          "Symphony",
                                                          "Booty Bass",
                                                          "Primus",
                                                          "Porn Groove",
                                                          "Satire",
                                                          "Slow Jam",
                                                          "Club",
                                                          "Tango",
                                                          "Samba",
                                                          "Folklore",
                                                          "Ballad",
                                                          "Power Ballad",
                                                          "Rhythmic soul",
                                                          "Freestyle",
                                                          "Duet",
                                                          "Punk Rock",
                                                          "Drum Solo",
                                                          "A Cappella",
                                                          "Euro-House",
                                                          "Dance Hall",
                                                          "Goa",
                                                          "Drum & Bass",
                                                          "Club-House",
                                                          "Hardcore",
                                                          "Terror",
                                                          "Indie",
                                                          "BritPop",
                                                          "Negerpunk",
                                                          "Polsk Punk",
                                                          "Beat",
                                                          "Christian Gangsta Rap",
                                                          "Heavy Metal",
                                                          "Black Metal",
                                                          "Crossover",
                                                          "Contemporary Christian",
                                                          "Christian Rock",
                                                          "Merengue",
                                                          "Salsa",
                                                          "Thrash Metal",
                                                          "Anime",
                                                          "JPop",
                                                          "Synthpop"};

// A field's text: up to its first zero, trimmed, Latin-1 converted.
std::string FieldText(const char* AField, std::size_t ABytes) {
  // The cut at the first zero comes before trimming, so bytes after a terminator, such as the
  // ID3v1.1 track byte, never reach the text.
  return Latin1ToUtf8(TrimControls(UpToZero(std::string_view(AField, ABytes))));
}

// Copies the shorter of the Latin-1 text and the field; no terminator is added, so 35 bytes into a
// 30-byte title keep the first 30, and a shorter text relies on the caller's zeroed block for its
// end.
void PutField(char* AField, std::size_t ABytes, std::string_view AUtf8) {
  const std::string Latin1 = Utf8ToLatin1(AUtf8);
  std::memcpy(AField, Latin1.data(), Latin1.size() < ABytes ? Latin1.size() : ABytes);
}

}  // namespace

// Any index outside 0 to kGenreCount-1, e.g. -1, yields the default genre's name instead of
// reading outside the table.
const char* TId3v1Tags::GenreName(int AIndex) {
  return kGenres[(AIndex >= 0 && AIndex < kGenreCount) ? AIndex : kDefaultGenre];
}

// Six keys start empty and genre starts as the integer kDefaultGenre, so a fresh tag already holds
// an id inside the table.
TId3v1Tags::TId3v1Tags() {
  for (const char* Key : {"artist", "album", "year", "track", "title", "comment"}) AddId(Key, TTagValue());
  AddId("genre", TTagValue::Integer(kDefaultGenre));
}

// Returns the text only when the stored value is text of either kind; a value of any other kind,
// such as an integer, gives an empty string.
std::string TId3v1Tags::Artist() const {
  const TTagValue V = GetValue("artist");
  return (V.Kind() == TTagValue::TKind::Ansi || V.Kind() == TTagValue::TKind::Wide) ? V.Text() : std::string();
}

// Trims control characters, then compares against each genre without regard to case, so "ROCK"
// finds the same id as "Rock"; a name matching no entry leaves the genre unchanged.
void TId3v1Tags::SetGenre(const std::string& AName) {
  const std::string_view Wanted = TrimControls(AName);
  for (int I = 0; I < kGenreCount; ++I) {
    if (SameNoCase(kGenres[I], Wanted)) {
      SetGenreId(static_cast<TId3v1TagsGenreId>(I));
      return;
    }
  }
}

// Reads the stored integer back and clamps it: an id outside the table, such as a genre byte read
// from a file that lies past the list, comes back as kDefaultGenre.
TId3v1TagsGenreId TId3v1Tags::GenreId() const {
  const std::int32_t Id = GetAsInteger("genre");
  return static_cast<TId3v1TagsGenreId>((Id >= 0 && Id < kGenreCount) ? Id : kDefaultGenre);
}

// A file shorter than the block, or a failed read, returns false before the offset is moved;
// otherwise the offset is left at the end of the file whether or not the bytes form a tag, and
// only the "TAG" marker decides the result.
bool TId3v1Tags::ReadTagsInfo(int AFile, TId3v1TagsInfo& AInfo) {
  const std::int64_t Size = FileSize(AFile);
  if (Size < static_cast<std::int64_t>(sizeof AInfo)) return false;
  const std::int64_t At = Size - static_cast<std::int64_t>(sizeof AInfo);
  if (!ReadAllAt(AFile, At, &AInfo, sizeof AInfo)) return false;
  SetFilePosition(AFile, Size);
  return std::memcmp(AInfo.Tag, "TAG", 3) == 0;
}

// Saves the offset and restores it after the probe, so checking for a tag leaves the caller's read
// position where it was; a failed offset query, seen as a negative value, counts as no tag without
// reading.
bool TId3v1Tags::Presents(int AInFile) {
  const std::int64_t Position = FilePosition(AInFile);
  TId3v1TagsInfo Info;
  const bool Found = Position >= 0 && ReadTagsInfo(AInFile, Info);
  SetFilePosition(AInFile, Position);
  return Found;
}

// Returns false when the base TAuTags read or the block search fails; otherwise every field is
// overwritten from the block.
bool TId3v1Tags::ReadFromFile(int AInFile) {
  if (!TAuTags::ReadFromFile(AInFile)) return false;
  TId3v1TagsInfo Info;
  if (!ReadTagsInfo(AInFile, Info)) return false;
  SetAnsi("title", FieldText(Info.Title, sizeof Info.Title));
  SetAnsi("artist", FieldText(Info.Artist, sizeof Info.Artist));
  SetAnsi("album", FieldText(Info.Album, sizeof Info.Album));
  std::int32_t Year = 0;
  // A year that ParseInt32 rejects, or a negative one, is stored as 0, the value WriteToFile
  // treats as no year; "1999" is stored as 1999.
  if (!ParseInt32(TrimControls(UpToZero(std::string_view(Info.Year, sizeof Info.Year))), Year) || Year < 0) Year = 0;
  SetValue("year", TTagValue::Integer(Year));
  // Only the ID3v1.1 form carries a track: a zero at byte 125 and a number at 126.
  const auto Byte125 = static_cast<std::uint8_t>(Info.Comment[28]);
  const auto Byte126 = static_cast<std::uint8_t>(Info.Comment[29]);
  // A zero at 125 alone is not enough: with a track byte of 0 all 30 bytes are taken as comment,
  // which FieldText cuts at that zero anyway; bytes of 0 and 7 at 125 and 126 give a 28-byte
  // comment and track 7.
  if (Byte125 == 0 && Byte126 != 0) {
    SetAnsi("comment", FieldText(Info.Comment, 28));
    SetValue("track", TTagValue::Integer(Byte126));
  } else {
    SetAnsi("comment", FieldText(Info.Comment, 30));
    SetValue("track", TTagValue::Integer(0));
  }
  // The genre byte is kept as read, even when it lies past the table; GenreId clamps it when it is
  // read back.
  SetValue("genre", TTagValue::Integer(Info.Genre));
  return true;
}

// Appends a new block after the file's last byte; the Unicode flag is not used, since every text
// field is written as Latin-1.
bool TId3v1Tags::WriteToFile(int AOutFile, bool /*Unicode*/) {
  const std::int64_t Size = FileSize(AOutFile);
  if (Size < 0) return false;
  TId3v1TagsInfo Info;
  // Zeroing first gives every field its padding zeros and leaves byte 125 zero for the ID3v1.1
  // track form.
  std::memset(&Info, 0, sizeof Info);
  std::memcpy(Info.Tag, "TAG", 3);
  PutField(Info.Title, sizeof Info.Title, Title());
  PutField(Info.Artist, sizeof Info.Artist, Artist());
  PutField(Info.Album, sizeof Info.Album, Album());
  // A year of 0 stands for none, as reading an empty field gives.
  if (Year() != 0) PutField(Info.Year, sizeof Info.Year, std::to_string(Year()));
  // A nonzero track takes the ID3v1.1 form: the comment is cut to 28 bytes, its byte 28 stays zero
  // from the memset and byte 29 holds the track, so track 12 with comment "live" writes "live",
  // zeros, then 12.
  if (Track() != 0) {
    PutField(Info.Comment, 28, Comment());
    Info.Comment[29] = static_cast<char>(Track());
  } else {
    PutField(Info.Comment, 30, Comment());
  }
  // GenreId clamps first, so a stored id outside the table is written as kDefaultGenre.
  Info.Genre = GenreId();
  if (!WriteAllAt(AOutFile, Size, &Info, sizeof Info)) {
    TruncateFile(AOutFile, Size);  // no partial block is left behind
    return false;
  }
  // The offset moves past the new block only on success, to the same end-of-file place where
  // ReadTagsInfo leaves it.
  SetFilePosition(AOutFile, Size + static_cast<std::int64_t>(sizeof Info));
  return true;
}
