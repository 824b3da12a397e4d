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
// False when the file could not be written whole, errno saying why; an earlier file of that
// name is then kept as it was, and no part of the new one is left. A link is kept, and the
// file it names (made where it does not exist yet) is the one written.
bool WriteTextLines(const std::string& APath, const std::vector<std::string>& ALines);
// The same for bytes as they stand.
bool WriteFileReplacing(const std::string& APath, std::string_view ABytes);

// The file a write to APath replaces: APath, or the name its links lead to; "" (errno set)
// when a link cannot be read or they go round.
std::string FileReplacedBy(const std::string& APath);
// A new empty file beside AFile, named for it as no file of the user's is (".NAME.<process>-
// <serial>.tmp"), for a replacement to be written whole before it is moved over AFile.
// Its descriptor, or -1 (errno set).
int CreateTemporaryBeside(const std::string& AFile, std::string& ATemporary);
// Whether a file name is one CreateTemporaryBeside gives.
bool IsTemporaryName(std::string_view AName);
// Removes what writes killed half-way left in a folder: the temporaries made there.
void RemoveTemporariesIn(const std::string& AFolder);
// A box's text with the system's reason for AError after it, as "text (reason)".
std::string WithReason(const std::string& AText, int AError);
