#include "audio_files/TagText.h"

#include <charconv>

namespace velmor::tags {

namespace {

void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at Pos; returns false (and advances one byte) when the
// sequence is malformed, overlong, a surrogate or beyond U+10FFFF.
bool NextCodePoint(std::string_view S, std::size_t& Pos, char32_t& C) {
  const auto B0 = static_cast<std::uint8_t>(S[Pos]);
  std::size_t Len;
  char32_t Min;
  if (B0 < 0x80) {
    C = B0;
    ++Pos;
    return true;
  } else if ((B0 & 0xE0) == 0xC0) {
    Len = 2;
    C = B0 & 0x1F;
    Min = 0x80;
  } else if ((B0 & 0xF0) == 0xE0) {
    Len = 3;
    C = B0 & 0x0F;
    Min = 0x800;
  } else if ((B0 & 0xF8) == 0xF0) {
    Len = 4;
    C = B0 & 0x07;
    Min = 0x10000;
  } else {
    ++Pos;
    return false;
  }
  if (S.size() - Pos < Len) {
    ++Pos;
    return false;
  }
  for (std::size_t I = 1; I < Len; ++I) {
    const auto B = static_cast<std::uint8_t>(S[Pos + I]);
    if ((B & 0xC0) != 0x80) {
      ++Pos;
      return false;
    }
    C = (C << 6) | (B & 0x3F);
  }
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) {
    ++Pos;
    return false;
  }
  Pos += Len;
  return true;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view Latin1) {
  std::string Out;
  Out.reserve(Latin1.size());
  for (char Ch : Latin1) AppendUtf8(Out, static_cast<std::uint8_t>(Ch));
  return Out;
}

bool FitsLatin1(std::string_view Utf8) {
  std::size_t Pos = 0;
  char32_t C;
  while (Pos < Utf8.size()) {
    if (!NextCodePoint(Utf8, Pos, C) || C > 0xFF) return false;
  }
  return true;
}

std::string Utf8ToLatin1(std::string_view Utf8) {
  std::string Out;
  Out.reserve(Utf8.size());
  std::size_t Pos = 0;
  char32_t C;
  while (Pos < Utf8.size()) {
    const bool Ok = NextCodePoint(Utf8, Pos, C);
    Out += (Ok && C <= 0xFF) ? static_cast<char>(C) : '?';
  }
  return Out;
}

std::string SanitizeUtf8(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  std::size_t Pos = 0;
  char32_t C;
  while (Pos < Bytes.size()) {
    const std::size_t Start = Pos;
    if (NextCodePoint(Bytes, Pos, C))
      Out.append(Bytes.substr(Start, Pos - Start));
    else
      AppendUtf8(Out, kReplacement);
  }
  return Out;
}

std::string Utf16ToUtf8(const std::uint8_t* Data, std::size_t Bytes, bool BigEndian) {
  std::string Out;
  const std::size_t Units = Bytes / 2;
  auto Unit = [&](std::size_t I) -> char16_t {
    const std::uint8_t A = Data[2 * I], B = Data[2 * I + 1];
    return static_cast<char16_t>(BigEndian ? (A << 8) | B : (B << 8) | A);
  };
  for (std::size_t I = 0; I < Units; ++I) {
    const char16_t U = Unit(I);
    if (U == 0) break;
    if (U >= 0xD800 && U <= 0xDBFF && I + 1 < Units) {
      const char16_t L = Unit(I + 1);
      if (L >= 0xDC00 && L <= 0xDFFF) {
        AppendUtf8(Out, 0x10000 + ((char32_t(U) - 0xD800) << 10) + (L - 0xDC00));
        ++I;
        continue;
      }
    }
    AppendUtf8(Out, (U >= 0xD800 && U <= 0xDFFF) ? kReplacement : char32_t(U));
  }
  return Out;
}

std::string_view UpToZero(std::string_view Bytes) {
  const auto Zero = Bytes.find('\0');
  return Zero == std::string_view::npos ? Bytes : Bytes.substr(0, Zero);
}

std::string_view TrimControls(std::string_view Text) {
  auto Blank = [](char Ch) { return static_cast<std::uint8_t>(Ch) <= 0x20; };
  while (!Text.empty() && Blank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && Blank(Text.back())) Text.remove_suffix(1);
  return Text;
}

bool ParseInt32(std::string_view Text, std::int32_t& Value) {
  if (!Text.empty() && Text.front() == '+') {
    Text.remove_prefix(1);
    if (!Text.empty() && Text.front() == '-') return false;
  }
  if (Text.empty()) return false;
  std::int32_t Parsed = 0;
  const auto [End, Err] = std::from_chars(Text.data(), Text.data() + Text.size(), Parsed);
  if (Err != std::errc() || End != Text.data() + Text.size()) return false;
  Value = Parsed;
  return true;
}

int CompareNoCase(std::string_view A, std::string_view B) {
  auto Lower = [](char Ch) { return static_cast<unsigned char>(Ch >= 'A' && Ch <= 'Z' ? Ch - 'A' + 'a' : Ch); };
  const std::size_t N = A.size() < B.size() ? A.size() : B.size();
  for (std::size_t I = 0; I < N; ++I) {
    const unsigned char X = Lower(A[I]), Y = Lower(B[I]);
    if (X != Y) return X < Y ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

bool SameNoCase(std::string_view A, std::string_view B) { return CompareNoCase(A, B) == 0; }

}  // namespace velmor::tags
