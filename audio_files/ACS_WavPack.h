#pragma once
// WavPack files: TWVIn decodes them (with their ".wvc" correction data when there is
// any), TWVOut encodes its input, optionally hybrid with a correction file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/ACS_Tags.h"
#include "audio_files/WavpackLib.h"

class TWVIn : public TAuTaggedFileIn {
 public:
  TWVIn() = default;
  ~TWVIn() override;

  // Ignored while busy; the stream stays the caller's. Null goes back to the ".wvc" file.
  void SetCorrectionsStream(TAuStream* AValue);
  TAuStream* CorrectionsStream() const { return FCorrectionsStream; }
  // These open the file.
  std::string Cuesheet();
  bool Hybrid();
  bool Lossless();
  const TId3v1Tags& Id3v1Tags();
  const TAPEv2Tags& APEv2Tags();

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) override;
  bool SeekInternal(int64_t& ASampleNum) override;

 private:
  void OpenDecoder();
  void ReadTags();

  bool FCorrectionsStreamAssigned = false;
  TAuStream* FCorrectionsStream = nullptr;
  std::unique_ptr<TAuStream> FOwnCorrections;
  std::unique_ptr<TWavpackDecoder> FDecoder;
  std::vector<int32_t> FBuffer;
  std::vector<uint8_t> FOut;
  bool FHybrid = false;
  bool FLossless = false;
  bool FFloat = false;
  uint32_t FStoredBits = 0;  // significant bits per sample; FBPS is their container
  std::string FCueSheet;
};

enum TWVCompressionLevel { wvclFast, wvclHigh, wvclVeryHigh };

class TWVOut : public TAuTaggedFileOut {
 public:
  TWVOut() = default;
  ~TWVOut() override;

  bool JointStereo() const { return FJointStereo; }
  void SetJointStereo(bool AValue) { FJointStereo = AValue; }
  TWVCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TWVCompressionLevel AValue) { FCompressionLevel = AValue; }
  bool HybridMode() const { return FHybridMode; }
  void SetHybridMode(bool AValue) { FHybridMode = AValue; }
  // kbit/s of the lossy part in hybrid mode.
  float Bitrate() const { return FBitrate; }
  void SetBitrate(float AValue) { FBitrate = AValue; }
  std::string Cuesheet() const { return FCuesheet; }
  void SetCuesheet(std::string AValue) { FCuesheet = std::move(AValue); }
  // Null writes the correction file beside the target; the stream stays the caller's.
  void SetCorrectionsStream(TAuStream* AValue);
  TAuStream* CorrectionsStream() const { return FCorrectionsStream; }

 protected:
  bool DoOutput(bool AAbort) override;
  void Done() override;
  void Prepare() override;

 private:
  // Flushes the last blocks, writes the tag and fixes the first block's frame count.
  void Finish();
  std::string EncoderFailure() const;

  bool FCorrectionsStreamAssigned = false;
  TAuStream* FCorrectionsStream = nullptr;
  std::unique_ptr<TAuStream> FOwnCorrections;
  bool FJointStereo = false;
  TWVCompressionLevel FCompressionLevel = wvclFast;
  bool FHybridMode = false;
  float FBitrate = 0;
  std::string FCuesheet;
  std::unique_ptr<TWavpackEncoder> FEncoder;
  uint32_t FBufferInStart = 0;
  std::vector<uint8_t> FBufferIn;
  std::vector<int32_t> FBufferOut;
  uint32_t FBits = 0;
  uint32_t FChannels = 0;
  int64_t FDeclaredFrames = -1;  // the count given to the encoder, -1 = unknown
  int64_t FPackedFrames = 0;
  bool FFinished = false;
};
