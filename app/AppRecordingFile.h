// What a recording's WAV file holds.
#pragma once

#include <string>

// True when the file is a WAV file whose data holds no sample: a recording that never got its
// first buffer (its header alone, 44 or 46 bytes). A file that cannot be read as WAV may hold
// anything: false.
bool WaveHoldsNoSound(const std::string& APath);
