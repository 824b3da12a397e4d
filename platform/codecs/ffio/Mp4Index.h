#pragma once
// What FFmpeg's mov demuxer reads of an MP4 file at open, as plain data: the tracks with their
// access units (edit lists ignored, so the units are those the container stores) and the
// file's metadata. It is read in the bounded helper process and handed to the program as bytes.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/codecs/ffio/FFmpegIO.h"

namespace velmor::ffio {

// A unit larger than this is damaged: no codec's frame or PCM packet comes near it.
constexpr int32_t kMaxUnitBytes = int32_t(16) << 20;

// A decoder configuration or a metadata text longer than this is damaged: what holds them
// copies them again.
constexpr uint32_t kMaxConfigBytes = uint32_t(1) << 20;
constexpr uint32_t kMaxTextBytes = uint32_t(1) << 20;

struct TMp4Unit {
  int64_t Pos;
  int32_t Size;
  int32_t Duration;
};

struct TMp4Track {
  enum TKind : int32_t { Unknown, Audio, Video, System };
  int32_t Kind = Unknown;
  bool HasConfig = false;  // an AAC track's AudioSpecificConfig
  std::vector<uint8_t> Config;
  uint32_t Rate = 0, Channels = 0, Bitrate = 0;
  int32_t TimeScale = 0;
  std::vector<TMp4Unit> Units;
};

struct TMp4Index {
  std::vector<TMp4Track> Tracks;
  std::vector<std::pair<std::string, std::string>> Meta;
};

// The demuxer's index of the MP4 file in Io; throws std::string when it is not one, or when
// its index is damaged (a unit without a time).
TMp4Index ReadMp4Index(IO& Io);

// The index as bytes, handed to Put piece by piece; false as soon as Put fails.
bool WriteMp4Index(const TMp4Index& Index, const std::function<bool(const void*, size_t)>& Put);

// The index back from Get (exactly the bytes asked for, or false). False when the bytes are
// not a whole index or would take more than MaxBytes.
bool ReadMp4Index(const std::function<bool(void*, size_t)>& Get, uint64_t MaxBytes, TMp4Index& Index);

}  // namespace velmor::ffio
