#pragma once
// Private temporary files for readers and writers that need a file descriptor while their
// caller gave them a stream.

#include <string>

// A new file in the user's temporary folder ($VELMOR_TEMP_DIR, else a private
// "velmormini-<uid>" folder under $TMPDIR or /tmp), opened for reading and writing and
// already unlinked, so that it disappears with its descriptor. -1 when it cannot be made.
int CreateTempFile(const std::string& APrefix);
