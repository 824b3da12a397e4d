#pragma once
// AAC audio: TMP4In decodes the AAC track of an MP4/M4A file (the MP4 demuxer library reads
// the container through callbacks on the reader's stream), TAACIn a raw AAC stream (ADTS or
// ADIF). Both decode with FAAD2 into 16-bit PCM, more than two channels down-mixed to stereo.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/FaadLib.h"
#include "audio_files/Mp4ffLib.h"

class TMP4In : public TAuTaggedFileIn {
 public:
  TMP4In() = default;
  ~TMP4In() override;

  // The track's average bitrate in bit/s; opens the file.
  uint32_t Bitrate();

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) override;
  bool SeekInternal(int64_t& ASampleNum) override;

 private:
  static uint32_t CBMP4Read(void* AUserData, void* ABuffer, uint32_t ALength);
  static uint32_t CBMP4Write(void* AUserData, void* ABuffer, uint32_t ALength);
  static uint32_t CBMP4Seek(void* AUserData, uint64_t APosition);
  static uint32_t CBMP4Truncate(void* AUserData);

  int GetAACTrack();
  void StartDecoder();
  // Decodes access unit FSampleId (and moves past it) into FBlock; false when FAAD2 gave no
  // samples for it. Raises "Error reading data." for a unit that cannot be read or decoded.
  bool DecodeUnit();
  void ReadTags();
  void Release();

  mp4ff_t* MP4Handle = nullptr;
  mp4ff_callback_t cbs{};
  std::unique_ptr<TFaadDecoder> HDecoder;
  std::vector<uint8_t> FConfig;
  int FTrack = -1;
  int32_t FSampleId = 0;
  int32_t FSamples = 0;
  uint32_t FTimescale = 0;
  uint32_t FBitrate = 0;
  int32_t FDelay = 0;           // access units FAAD2 decodes before its first samples
  uint32_t FBlockFrames = 0;    // frames of one decoded access unit
  std::vector<uint8_t> FBlock;  // the decoded access unit; FBOffset bytes are handed out
  std::size_t FBOffset = 0;
  std::size_t FDiscard = 0;      // bytes still to drop after a seek, to reach the frame asked for
  int64_t FDecoded = 0;          // frames the decoder has given since it started
  unsigned FSourceChannels = 0;  // as the track's configuration says
  bool FMono = false;            // a mono track FAAD2 hands out as two equal channels
  // A file the demuxer refused (its identity, see FileIdentity) and the message: opened again
  // unchanged, it is refused at once rather than run through the demuxer's helper again.
  std::string FRefusedFile;
  std::string FRefusedMessage;
};

// The raw reader's input buffer.
struct TAACBuffer {
  int32_t bytes_into_buffer = 0;
  int32_t bytes_consumed = 0;
  int64_t file_offset = 0;
  uint8_t* buffer = nullptr;
  bool at_eof = false;
  TAuStream* infile = nullptr;
};

class TAACIn : public TAuTaggedFileIn {
 public:
  TAACIn() = default;
  ~TAACIn() override;

  // kbit/s, from the ADTS frames or the ADIF header; opens the file.
  uint32_t Bitrate();

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) override;
  // Raw AAC has no index: the reader cannot be repositioned.
  bool SeekInternal(int64_t& ASampleNum) override;

 private:
  static constexpr int32_t kInputSize = 6144;
  void advance_buffer(int32_t ABytes);
  void fill_buffer();
  // Refills the input buffer from the stream's position.
  void Refill(int64_t AOffset);
  void ScanADTS();
  void ReadADIF();
  // Decodes until a block of samples is there or the input has ended.
  void ReadAACSamples(bool AOpening);

  TAACBuffer b;
  std::unique_ptr<TFaadDecoder> HDecoder;
  std::vector<uint8_t> FInputBuffer = std::vector<uint8_t>(kInputSize);
  std::vector<uint8_t> FBlock;
  std::size_t FBOffset = 0;
  int64_t FTagSize = 0;
  uint32_t FBitrate = 0;
  unsigned FSourceChannels = 0;  // of the first ADTS header (0 for ADIF and raw data)
  bool FMono = false;            // a mono stream FAAD2 hands out as two equal channels
};
