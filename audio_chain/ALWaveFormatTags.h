// Names of registered wave format tags, for showing which codec a file's audio uses.
#pragma once

#include <cstdint>
#include <string>

// The registered name, or "Format <tag in decimal> Unknown".
std::string ALWaveFormatTagName(std::uint32_t ATag);
