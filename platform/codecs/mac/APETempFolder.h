// The program's folder for temporary files, as the rest of the program finds it.
#pragma once

#include <string>

namespace velmor::mac {

// $VELMOR_TEMP_DIR when set, else "velmormini-<uid>" under $TMPDIR (default /tmp), made with
// mode 0700 on first use. False when there is no such folder, or when the private one is not
// a folder or belongs to another user (whoever owns it could read what is kept there).
bool PrivateTempFolder(std::string& folder);

}  // namespace velmor::mac
