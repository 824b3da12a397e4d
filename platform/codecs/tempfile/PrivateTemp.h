// The program's folder for temporary files, as the rest of the program finds it, and
// nameless files in it.
#pragma once

#include <string>

namespace velmor::codecs {

// $VELMOR_TEMP_DIR when set, else "velmormini-<uid>" under $TMPDIR (default /tmp), made with
// mode 0700 on first use. False when there is no such folder, or when the private one is not
// a folder or belongs to another user (whoever owns it could read what is kept there).
bool PrivateTempFolder(std::string& folder);

// A file for reading and writing in `folder` that no other process can open by name: it has
// none, or loses it at once. Closed on exec; -1 when it cannot be made.
int OpenNamelessFile(const std::string& folder, const char* prefix);

}  // namespace velmor::codecs
