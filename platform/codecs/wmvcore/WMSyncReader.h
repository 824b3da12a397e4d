#pragma once
// The runtime's synchronous reader: FFmpeg's ASF or MP3 demuxer and the file's decoder over
// the caller's callbacks, with the decoded audio converted to one of the PCM formats the
// output lists. The exact length is found when the file opens (ASF: by decoding it, MP3: from
// the demuxer's frames and their trimming), and seeks decode forward to the exact frame.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/codecs/wmvcore/WMVCore.h"

namespace velmor::wmvcore {

class SyncReader {
 public:
  explicit SyncReader(const lwma_stream& Stream);
  ~SyncReader();
  SyncReader(const SyncReader&) = delete;
  SyncReader& operator=(const SyncReader&) = delete;

  // False when the source is no ASF or MP3 file the demuxer opens.
  bool Open();
  bool HasAudio() const { return FAudio >= 0; }
  bool Protected() const { return FProtected; }

  void SetDiscrete(bool Discrete);
  void SetSpeakerConfig(int Channels) { FSpeakers = Channels; }
  const std::vector<lwma_format>& Formats() const { return FFormats; }
  // The output's current format (the first listed).
  lwma_format CurrentFormat() const { return FFormats.empty() ? lwma_format{} : FFormats.front(); }
  bool SetFormat(const lwma_format& Format);

  int64_t Frames() const { return FTotal; }  // decoded PCM frames; -1 when not known
  int32_t Rate() const { return FRate; }
  uint32_t Bitrate() const { return FBitrate; }
  bool VBR() const { return FVBR; }
  const char* Text(const char* Key) const;
  const char* Damage() const { return FDamaged ? "The file is truncated" : nullptr; }

  // The next decoded sample in the output format; false at the end (or on failure).
  bool NextSample(std::vector<uint8_t>& Out);
  // The next sample starts at the frame nearest Time (100 ns units).
  void SetRange(int64_t Time);

 private:
  struct Av;
  bool OpenDemuxer();  // from the start; false (and no demuxer) when it cannot
  bool OpenDemuxerOnce();
  void ListFormats();
  bool ReadFrame();  // decodes the next frame into FAv's frame; false at the end
  void Count();      // finds FTotal, then starts over
  void Convert(std::vector<uint8_t>& Out, int Skip);

  lwma_stream FStream;
  std::unique_ptr<Av> FAv;
  int64_t FLimit = -1;  // bytes of a cut file the demuxer is shown: its whole packets
  bool FMP3 = false;
  int FAudio = -1;
  bool FProtected = false;
  bool FDamaged = false;
  bool FEnded = false;
  bool FDiscrete = false;
  int FSpeakers = 0;
  int32_t FChannels = 0, FRate = 0;  // the file's own
  lwma_format FOut{};
  std::vector<lwma_format> FFormats;
  int64_t FTotal = -1;
  int64_t FNext = 0;  // frame the next decoded frame starts at
  int64_t FSkip = 0;  // frames still to drop before the next sample
  uint32_t FBitrate = 0;
  bool FVBR = false;
  std::map<std::string, std::string> FTexts;
};

}  // namespace velmor::wmvcore
