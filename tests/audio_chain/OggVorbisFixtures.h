// Ogg Vorbis files made at test time with libvorbisenc, and their reference decode through
// vorbisfile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ogg_test {

// A file in the test program's temporary folder.
std::string TempPath(const std::string& AName);

// Sample (frame, channel) in -1..1.
using TSignal = std::function<float(std::uint32_t AFrame, std::uint32_t AChannel)>;

// Writes an Ogg Vorbis file of AFrames frames; ASerial names the logical stream. Returns the
// number of Ogg packets written (the three headers included).
int WriteVorbisFile(const std::string& APath, std::uint32_t ARate, std::uint32_t AChannels, std::uint32_t AFrames,
                    const TSignal& ASignal, float AQuality = 0.5f, int ASerial = 1234);

// Two logical streams one after the other in one file.
void WriteChainedFile(const std::string& APath);

// An Ogg file of one logical stream holding APackets as they are (not Vorbis), the last one
// ending the stream.
void WriteOggPackets(const std::string& APath, const std::vector<std::vector<std::uint8_t>>& APackets);

// Rewrites the sample rate in the identification header of a file WriteVorbisFile made (its
// first page), with the page's checksum.
void SetVorbisRate(const std::string& APath, std::uint32_t ARate);

// Packets in an Ogg file, counted with libogg alone.
int CountPackets(const std::string& APath);

struct TDecoded {
  std::uint32_t Rate = 0;
  std::uint32_t Channels = 0;
  std::vector<std::vector<float>> Planes;  // [channel][frame]
  std::uint32_t Frames() const { return Planes.empty() ? 0 : static_cast<std::uint32_t>(Planes[0].size()); }
};

// The whole file through vorbisfile's float decode.
TDecoded DecodeWithVorbisfile(const std::string& APath);

// One channel resampled by sox (an independent resampler) to ARate.
std::vector<float> ResampleWithSox(const std::vector<float>& APlane, std::uint32_t AFromRate, std::uint32_t AToRate);

// A tone of AFrequency Hz at AAmplitude.
TSignal Tone(double AFrequency, std::uint32_t ARate, float AAmplitude = 0.5f);

}  // namespace ogg_test
