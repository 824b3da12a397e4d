/*
 * Converts between UTF-8, Windows-1252 and UTF-16. NextUtf8 decodes one strict UTF-8 sequence and
 * serves both the validity check and the UTF-8 decoder. DecodeMidiText picks one encoding for the
 * whole byte string, so a single bad sequence makes all of it read as Windows-1252.
 */
#include "platform/midi/MidiText.h"

#include <cstdint>
#include <optional>

namespace velmor::midi {
namespace {

// 0x80..0x9F of Windows-1252; 0 where the code page has no character.
constexpr char16_t KCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD800
// + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void Append(std::u16string& AOut, char32_t ACode) {
  if (ACode < 0x10000) {
    AOut.push_back(static_cast<char16_t>(ACode));
  } else {
    ACode -= 0x10000;
    AOut.push_back(static_cast<char16_t>(0xD800 + (ACode >> 10)));
    AOut.push_back(static_cast<char16_t>(0xDC00 + (ACode & 0x3FF)));
  }
}

// One UTF-8 sequence at APos; nothing when it is not a valid, shortest one.
std::optional<char32_t> NextUtf8(std::string_view AText, std::size_t& APos) {
  // APos must be below the size. The lead byte sets how many continuation bytes follow; a stray
  // continuation byte, or 0xF8 and up, gives -1.
  auto b = static_cast<std::uint8_t>(AText[APos]);
  int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (more < 0 || AText.size() - APos < static_cast<std::size_t>(more) + 1) return std::nullopt;
  // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two-, three- and four-byte
  // sequences.
  char32_t code = more == 0 ? b : b & (0x3F >> more);
  for (int i = 1; i <= more; ++i) {
    auto c = static_cast<std::uint8_t>(AText[APos + static_cast<std::size_t>(i)]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (c & 0x3F);
  }
  static constexpr char32_t least[4] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogates.
  // APos moves only on success.
  if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  APos += static_cast<std::size_t>(more) + 1;
  return code;
}

bool IsUtf8(std::string_view AText) {
  for (std::size_t pos = 0; pos < AText.size();)
    if (!NextUtf8(AText, pos)) return false;
  return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view AText) {
  std::u16string out;
  for (std::size_t pos = 0; pos < AText.size();) {
    if (auto code = NextUtf8(AText, pos)) {
      Append(out, *code);
    } else {
      out.push_back(0xFFFD);
      // Each byte that starts no valid sequence becomes one U+FFFD, and decoding resumes at the
      // next byte.
      ++pos;
    }
  }
  return out;
}

std::u16string DecodeMidiText(std::string_view ABytes) {
  if (IsUtf8(ABytes)) return Utf8ToUtf16(ABytes);
  std::u16string out;
  for (char c : ABytes) {
    auto b = static_cast<std::uint8_t>(c);
    // Outside 0x80..0x9F the byte is its own code point, as Windows-1252 matches Latin-1 there;
    // the five holes, and a zero byte, come out as U+FFFD.
    char16_t u = b >= 0x80 && b < 0xA0 ? KCp1252High[b - 0x80] : b;
    out.push_back(u ? u : 0xFFFD);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view AText) {
  std::string out;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    char32_t code = AText[i];
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. Any unpaired surrogate becomes U+FFFD.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 && AText[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (AText[++i] - 0xDC00);
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | code >> 6));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | code >> 12));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | code >> 18));
      out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace velmor::midi
