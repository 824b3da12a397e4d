#include "app/AppRecordingFile.h"

#include "platform/riff/RiffReader.h"

// Reads the WAV header and checks its data length. A RiffError means the file cannot be read as
// WAV, so the answer is false.
bool WaveHoldsNoSound(const std::string& APath) {
  try {
    return riff::ReadWaveFile(APath).dataLength == 0;
  } catch (const riff::RiffError&) {
    return false;
  }
}
