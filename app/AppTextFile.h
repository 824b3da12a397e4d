// Text files of lines, as the program's lists load and save them: read with UTF-8 or UTF-16
// byte-order-mark detection (UTF-8 without one) and either line end, a last line end not
// making an empty line; written as UTF-8 without a mark, every line ended by CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The lines of a text file's bytes, as ReadTextLines reads them.
std::vector<std::string> DecodeTextLines(std::string_view ABytes);

// False when the file cannot be opened or read, or is no regular file (a FIFO or a device is
// refused at once, without waiting); ALines is then empty.
bool ReadTextLines(const std::string& APath, std::vector<std::string>& ALines);
// False when the file could not be written whole; an earlier file of that name is then kept
// as it was, and no part of the new one is left.
bool WriteTextLines(const std::string& APath, const std::vector<std::string>& ALines);
// The same for bytes as they stand.
bool WriteFileReplacing(const std::string& APath, std::string_view ABytes);
