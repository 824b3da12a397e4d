// Text bytes of MIDI files to UTF-16: UTF-8 when the bytes are valid UTF-8, else Windows-1252,
// the code page most karaoke files were written in.
#pragma once

#include <string>
#include <string_view>

namespace velmor::midi {

std::u16string DecodeMidiText(std::string_view ABytes);

std::u16string Utf8ToUtf16(std::string_view AText);  // invalid sequences become U+FFFD
std::string Utf16ToUtf8(std::u16string_view AText);

}  // namespace velmor::midi
