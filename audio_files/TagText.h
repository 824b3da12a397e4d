// Text conversions for tag fields. Text inside the program is UTF-8; tags on disk
// also carry Latin-1 and UTF-16 of either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::tags {

// Each byte is one code point U+0000..U+00FF.
std::string Latin1ToUtf8(std::string_view ALatin1);

// Whether every code point of the (valid) UTF-8 text fits in Latin-1.
bool FitsLatin1(std::string_view AUtf8);

// Code points above U+00FF become '?'; malformed sequences too.
std::string Utf8ToLatin1(std::string_view AUtf8);

// Malformed sequences become U+FFFD, so the result is always valid UTF-8.
std::string SanitizeUtf8(std::string_view ABytes);

// Decodes 16-bit units up to the first zero unit (or the end; an odd last byte is
// dropped). Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::uint8_t* AData, std::size_t ABytes, bool ABigEndian);

// The text before the first zero byte.
std::string_view UpToZero(std::string_view ABytes);

// Removes leading and trailing spaces and control characters (all bytes <= 0x20).
std::string_view TrimControls(std::string_view AText);

// Whole-string decimal integer with an optional sign; false for anything else or
// a value outside 32 bits.
bool ParseInt32(std::string_view AText, std::int32_t& AValue);

// ASCII case folding: tag keys are ASCII.
int CompareNoCase(std::string_view ALeft, std::string_view ARight);
bool SameNoCase(std::string_view ALeft, std::string_view ARight);

}  // namespace velmor::tags
