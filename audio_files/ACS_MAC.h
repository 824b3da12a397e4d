#pragma once
// Monkey's Audio files: TMACIn decodes them through the Monkey's Audio library, TMACOut
// compresses its input into one and then tags it. Both work on file names only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/MACLib.h"

class TMACIn : public TAuTaggedFileIn {
 public:
  TMACIn() = default;
  ~TMACIn() override;

  // 0 while no file is open (reading them does not open it).
  int64_t AverageBitrate() const { return Info(APE_DECOMPRESS_AVERAGE_BITRATE); }
  int64_t CurrentBitrate() const { return Info(APE_DECOMPRESS_CURRENT_BITRATE); }
  int64_t CurrentBlock() const { return Info(APE_DECOMPRESS_CURRENT_BLOCK); }
  int64_t CurrentMS() const { return Info(APE_DECOMPRESS_CURRENT_MS); }
  int64_t LengthMS() const { return Info(APE_DECOMPRESS_LENGTH_MS); }
  int64_t TotalBlocks() const { return Info(APE_DECOMPRESS_TOTAL_BLOCKS); }
  // Opens the file first.
  const TAPEv2Tags& APEv2Tags();

  uint32_t GetBPS() override;
  uint32_t GetCh() override;
  uint32_t GetSR() override;
  uint32_t GetTotalTime() override;

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void InitInternal() override;
  void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) override;
  bool SeekInternal(int64_t& ASampleNum) override;

 private:
  int64_t Info(int AField) const;
  void ReadID3Tag();

  std::array<uint8_t, 8192> buf{};
  APE_DECOMPRESS_HANDLE APEDecompress = nullptr;
  bool FDataEnded = false;  // the library gave its last block (or failed)
  std::string FDamage;      // why it failed, reported once the buffer is handed out
};

class TMACOut : public TAuTaggedFileOut {
 public:
  TMACOut();
  ~TMACOut() override;

  // 1000 (fast) to 5000 (insane) in steps of 1000; any other value sets 2000.
  int32_t CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(int32_t AValue);
  // The PCM total handed to the library in advance; -1: not known.
  int32_t MaxAudioBytes() const { return FMaxAudioBytes; }
  void SetMaxAudioBytes(int32_t AValue) { FMaxAudioBytes = AValue; }

 protected:
  bool DoOutput(bool AAbort) override;
  void Done() override;
  void Prepare() override;

 private:
  void Finish();

  std::vector<uint8_t> buf;
  APE_COMPRESS_HANDLE APECompress = nullptr;
  MAC_WAVEFORMATEX WaveFormatEx{};
  bool EndOfStream = false;
  int32_t FCompressionLevel = 2000;
  int32_t FMaxAudioBytes = -1;
};
