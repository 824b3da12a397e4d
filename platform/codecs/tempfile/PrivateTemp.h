// Nameless temporary files of the codec stand-ins, in the program's temporary folder
// (ShellTempFolder).
#pragma once

#include <string>

namespace velmor::codecs {

// A file for reading and writing in `folder` that no other process can open by name: it has
// none, or loses it at once. Closed on exec; -1 when it cannot be made.
int OpenNamelessFile(const std::string& folder, const char* prefix);

}  // namespace velmor::codecs
