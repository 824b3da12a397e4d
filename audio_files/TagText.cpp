/*
 * Converts tag text between Latin-1, UTF-16 and UTF-8, all decoding passing through NextCodePoint
 * and all encoding through AppendUtf8. Malformed UTF-8 is consumed one byte at a time, so each bad
 * byte yields one '?' or one U+FFFD. The file also holds the trimming, integer parsing and ASCII
 * case-folding helpers the tag containers use.
 */
#include "audio_files/TagText.h"

#include <charconv>

namespace velmor::tags {

namespace {

// Encodes one code point in 1 to 4 bytes; U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& AOut, char32_t AC) {
  if (AC < 0x80) {
    AOut += static_cast<char>(AC);
  } else if (AC < 0x800) {
    AOut += static_cast<char>(0xC0 | (AC >> 6));
    AOut += static_cast<char>(0x80 | (AC & 0x3F));
  } else if (AC < 0x10000) {
    AOut += static_cast<char>(0xE0 | (AC >> 12));
    AOut += static_cast<char>(0x80 | ((AC >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (AC & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (AC >> 18));
    AOut += static_cast<char>(0x80 | ((AC >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((AC >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (AC & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at Pos; returns false (and advances one byte) when the
// sequence is malformed, overlong, a surrogate or beyond U+10FFFF.
bool NextCodePoint(std::string_view AS, std::size_t& APos, char32_t& AC) {
  // Callers only call with APos below the size, so this read stays in range.
  const auto B0 = static_cast<std::uint8_t>(AS[APos]);
  std::size_t Len;
  char32_t Min;
  if (B0 < 0x80) {
    AC = B0;
    ++APos;
    return true;
  } else if ((B0 & 0xE0) == 0xC0) {
    Len = 2;
    AC = B0 & 0x1F;
    Min = 0x80;
  } else if ((B0 & 0xF0) == 0xE0) {
    Len = 3;
    AC = B0 & 0x0F;
    Min = 0x800;
  } else if ((B0 & 0xF8) == 0xF0) {
    Len = 4;
    AC = B0 & 0x07;
    Min = 0x10000;
  } else {
    ++APos;
    return false;
  }
  // A sequence cut off by the end of the text is rejected rather than read past it.
  if (AS.size() - APos < Len) {
    ++APos;
    return false;
  }
  for (std::size_t I = 1; I < Len; ++I) {
    const auto B = static_cast<std::uint8_t>(AS[APos + I]);
    if ((B & 0xC0) != 0x80) {
      ++APos;
      return false;
    }
    AC = (AC << 6) | (B & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, below the two-byte minimum 0x80.
  if (AC < Min || AC > 0x10FFFF || (AC >= 0xD800 && AC <= 0xDFFF)) {
    ++APos;
    return false;
  }
  APos += Len;
  return true;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view ALatin1) {
  std::string Out;
  Out.reserve(ALatin1.size());
  // The cast to uint8_t stops bytes 0x80..0xFF from sign-extending into huge code points.
  for (char Ch : ALatin1) AppendUtf8(Out, static_cast<std::uint8_t>(Ch));
  return Out;
}

bool FitsLatin1(std::string_view AUtf8) {
  std::size_t Pos = 0;
  char32_t C;
  while (Pos < AUtf8.size()) {
    // Malformed input counts as not fitting.
    if (!NextCodePoint(AUtf8, Pos, C) || C > 0xFF) return false;
  }
  return true;
}

std::string Utf8ToLatin1(std::string_view AUtf8) {
  std::string Out;
  Out.reserve(AUtf8.size());
  std::size_t Pos = 0;
  char32_t C;
  while (Pos < AUtf8.size()) {
    const bool Ok = NextCodePoint(AUtf8, Pos, C);
    Out += (Ok && C <= 0xFF) ? static_cast<char>(C) : '?';
  }
  return Out;
}

std::string SanitizeUtf8(std::string_view ABytes) {
  std::string Out;
  Out.reserve(ABytes.size());
  std::size_t Pos = 0;
  char32_t C;
  while (Pos < ABytes.size()) {
    const std::size_t Start = Pos;
    // Valid sequences are copied byte for byte; each rejected byte becomes the three bytes of
    // U+FFFD.
    if (NextCodePoint(ABytes, Pos, C))
      Out.append(ABytes.substr(Start, Pos - Start));
    else
      AppendUtf8(Out, kReplacement);
  }
  return Out;
}

std::string Utf16ToUtf8(const std::uint8_t* AData, std::size_t ABytes, bool ABigEndian) {
  std::string Out;
  const std::size_t Units = ABytes / 2;
  auto Unit = [&](std::size_t AI) -> char16_t {
    const std::uint8_t A = AData[2 * AI], B = AData[2 * AI + 1];
    return static_cast<char16_t>(ABigEndian ? (A << 8) | B : (B << 8) | A);
  };
  for (std::size_t I = 0; I < Units; ++I) {
    const char16_t U = Unit(I);
    if (U == 0) break;
    // A high surrogate joins only with a following low one: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = U+1F600.
    if (U >= 0xD800 && U <= 0xDBFF && I + 1 < Units) {
      const char16_t L = Unit(I + 1);
      if (L >= 0xDC00 && L <= 0xDFFF) {
        AppendUtf8(Out, 0x10000 + ((char32_t(U) - 0xD800) << 10) + (L - 0xDC00));
        ++I;
        continue;
      }
    }
    // A lone low surrogate, or a high one without its partner, becomes U+FFFD.
    AppendUtf8(Out, (U >= 0xD800 && U <= 0xDFFF) ? kReplacement : char32_t(U));
  }
  return Out;
}

std::string_view UpToZero(std::string_view ABytes) {
  const auto Zero = ABytes.find('\0');
  return Zero == std::string_view::npos ? ABytes : ABytes.substr(0, Zero);
}

std::string_view TrimControls(std::string_view AText) {
  // Compares as unsigned, so UTF-8 bytes of 0x80 and above are never trimmed.
  auto Blank = [](char ACh) { return static_cast<std::uint8_t>(ACh) <= 0x20; };
  while (!AText.empty() && Blank(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && Blank(AText.back())) AText.remove_suffix(1);
  return AText;
}

bool ParseInt32(std::string_view AText, std::int32_t& AValue) {
  // std::from_chars takes no '+', so it is stripped here. "+-5" is refused, because from_chars
  // would otherwise accept the "-5".
  if (!AText.empty() && AText.front() == '+') {
    AText.remove_prefix(1);
    if (!AText.empty() && AText.front() == '-') return false;
  }
  if (AText.empty()) return false;
  std::int32_t Parsed = 0;
  const auto [End, Err] = std::from_chars(AText.data(), AText.data() + AText.size(), Parsed);
  // A value beyond 32 bits gives result_out_of_range; trailing characters leave End short. Either
  // way AValue is untouched.
  if (Err != std::errc() || End != AText.data() + AText.size()) return false;
  AValue = Parsed;
  return true;
}

int CompareNoCase(std::string_view ALeft, std::string_view ARight) {
  // Only A..Z are folded; every other byte compares as its unsigned value.
  auto Lower = [](char ACh) { return static_cast<unsigned char>(ACh >= 'A' && ACh <= 'Z' ? ACh - 'A' + 'a' : ACh); };
  const std::size_t N = ALeft.size() < ARight.size() ? ALeft.size() : ARight.size();
  for (std::size_t I = 0; I < N; ++I) {
    const unsigned char X = Lower(ALeft[I]), Y = Lower(ARight[I]);
    if (X != Y) return X < Y ? -1 : 1;
  }
  // With an equal common prefix, the shorter string sorts first: "Artist" comes before "ARTISTS".
  return ALeft.size() == ARight.size() ? 0 : (ALeft.size() < ARight.size() ? -1 : 1);
}

bool SameNoCase(std::string_view ALeft, std::string_view ARight) { return CompareNoCase(ALeft, ARight) == 0; }

}  // namespace velmor::tags
