// Any bytes as a ".skar" file, against an entry whose length is the file's own and against
// one whose length is not: what is read fits together as the window uses it.
#include "app/AppKaraokeFile.h"
#include "text_fuzz_util.h"

namespace {

// What the reader may take as a number: one sign at most, then decimal digits only.
bool WholeNumber(const std::string& AText) {
  // digits is 1 when a sign leads, so "-5" and "+7" pass, while "+" alone and "" fail because the
  // text must be longer than the sign.
  const std::size_t digits = !AText.empty() && (AText[0] == '+' || AText[0] == '-') ? 1 : 0;
  return AText.size() > digits && AText.find_first_not_of("0123456789", digits) == std::string::npos;
}

// A field past the counts read is accepted; a field that is present must be a whole number.
bool TakenField(const TKaraokeFile& AKar, std::size_t AIndex) {
  return AIndex >= AKar.Counts.size() || WholeNumber(AKar.Counts[AIndex]);
}

void Check(const text_fuzz::Lines& ALines, const TKaraokeFile& AKar) {
  // A Header fault leaves no counts and no text lines.
  if (AKar.Counts.size() > 5) std::abort();
  if (AKar.Fault == TKaraokeFault::Header) {
    if (!AKar.Counts.empty() || AKar.TextLines != 0) std::abort();
    return;
  }
  // Past the header the file holds at least four lines.
  if (ALines.size() < 4) std::abort();
  // The text lines fit between the two leading lines and the end: from 0 to the line count minus
  // 2.
  if (AKar.TextLines < 0 || static_cast<std::size_t>(AKar.TextLines) > ALines.size() - 2) std::abort();
  // Field 0 is whole unless the fault is Counts, and field 3 is whole when the fault is Pairs or
  // none.
  if (AKar.Fault != TKaraokeFault::Counts && !TakenField(AKar, 0)) std::abort();
  if ((AKar.Fault == TKaraokeFault::Pairs || AKar.Fault == TKaraokeFault::None) && !TakenField(AKar, 3)) std::abort();
  // Any other fault leaves both the text and the pairs empty.
  if (AKar.Fault != TKaraokeFault::Pairs && AKar.Fault != TKaraokeFault::None) {
    if (!AKar.Text.empty() || !AKar.Pairs.empty()) std::abort();
    return;
  }
  // The two leading lines, the text and the pairs cover every line: the "song" seed has 12 = 2 + 2
  // + 8.
  if (AKar.Text.size() != static_cast<std::size_t>(AKar.TextLines) ||
      AKar.Text.size() + AKar.Pairs.size() + 2 != ALines.size())
    std::abort();
  if (AKar.Fault == TKaraokeFault::Pairs) return;
  // A file read without fault has at least three pair lines, and each even-indexed entry, such as
  // "100" and "2000" in the "song" seed, both parses and is a whole number.
  if (AKar.Pairs.size() < 3) std::abort();
  for (std::size_t i = 0; i < AKar.Pairs.size(); i += 2) {
    std::int64_t position = 0;
    if (!ParseKaraokeNumber(AKar.Pairs[i], position) || !WholeNumber(AKar.Pairs[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const text_fuzz::Lines song = {"Audio lyrics data file",
                                 "2/5/11/44100/0/",
                                 "Hello world",
                                 "Second line",
                                 "100",
                                 "Hello ",
                                 "2000",
                                 "world",
                                 "30000",
                                 "Second",
                                 "40000",
                                 " line"};
  text_fuzz::Lines rehearse = song;
  rehearse[0] = "TuneRehearse audio lyrics data file";
  rehearse[1] = "2/5/11/88200/";
  text_fuzz::WriteSeeds({
      {"song", song, {}},
      {"rehearse", rehearse, {}},
      {"no-text", {}, "Audio lyrics data file\r\n0/0/0/1000/0/\r\n1\r\nla\r\n2\r\nla\r\n"},
      {"utf16", {}, text_fuzz::Utf16("Audio lyrics data file\r\n1/0/0/20/0/\r\nla\r\n-5\r\nla\r\n+7\r\n")},
      {"short-count", {}, "Audio lyrics data file\n1/0/0/1000\nla\n1\nla\n2\n"},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const text_fuzz::Lines lines = text_fuzz::LinesOf(AData, ASize);
  // The file is read first against an entry of length 0; only a Length fault leads to a second
  // read with the length the file names.
  const TKaraokeFile other = ParseKaraokeLines(lines, 0);
  Check(lines, other);
  if (other.Fault != TKaraokeFault::Length) return 0;
  // The same file against an entry of the length it names.
  const TKaraokeFile own = ParseKaraokeLines(lines, other.Length);
  Check(lines, own);
  // The counts and the number of text lines must not depend on the entry's length.
  if (own.Counts != other.Counts || own.TextLines != other.TextLines) std::abort();
  return 0;
}
