#pragma once
// FLAC files: TFLACIn decodes them with libFLAC's stream decoder over the reader's stream,
// TFLACOut encodes its input with the stream encoder and writes its own comment block.

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/ACS_Tags.h"

class TFLACIn : public TAuTaggedFileIn {
 public:
  TFLACIn() = default;
  ~TFLACIn() override;

  bool CheckMD5Signature() const { return FCheckMD5Signature; }
  void SetCheckMD5Signature(bool AValue) { FCheckMD5Signature = AValue; }
  // The decoder's MD5 verdict, known once the file has been closed.
  bool IsMD5SignatureValid() const { return FSignatureValid; }
  // Opens the file.
  const TVorbisTags& VorbisComments();

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) override;
  bool SeekInternal(int64_t& ASampleNum) override;
  std::string InvalidReason() const override { return "Sinc lost or corrupt data"; }

 private:
  static FLAC__StreamDecoderReadStatus DecReadCBFunc(const FLAC__StreamDecoder*, FLAC__byte ABuffer[], size_t* ABytes,
                                                     void* AClient);
  static FLAC__StreamDecoderSeekStatus DecSeekCBFunc(const FLAC__StreamDecoder*, FLAC__uint64 AOffset, void* AClient);
  static FLAC__StreamDecoderTellStatus DecTellCBFunc(const FLAC__StreamDecoder*, FLAC__uint64* AOffset, void* AClient);
  static FLAC__StreamDecoderLengthStatus DecLengthCBFunc(const FLAC__StreamDecoder*, FLAC__uint64* ALength,
                                                         void* AClient);
  static FLAC__bool DecEOFCBFunc(const FLAC__StreamDecoder*, void* AClient);
  static FLAC__StreamDecoderWriteStatus DecWriteCBFunc(const FLAC__StreamDecoder*, const FLAC__Frame* AFrame,
                                                       const FLAC__int32* const ASamples[], void* AClient);
  static void DecMetadataCBProc(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* AMetadata, void* AClient);
  static void DecErrorCBProc(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* AClient);
  void ReadComments(const FLAC__StreamMetadata_VorbisComment& AComments);
  void ReleaseDecoder();
  void EndOfData(uint8_t*& ABuffer, uint32_t& ABytes);

  bool EndOfMetadata = false;
  TVorbisTags FComments;
  std::vector<uint8_t> Buff;
  FLAC__StreamDecoder* _decoder = nullptr;
  uint32_t FBlockSize = 0;
  uint32_t BytesPerBlock = 0;
  uint32_t MinFrameSize = 0;
  uint32_t FStoredBits = 0;    // bits per sample in the file; FBPS is its container
  bool FBlockDecoded = false;  // the write callback ran in the last decoder call
  bool FAnyBlock = false;      // a block has been decoded since the file was opened
  bool FAtEnd = false;         // sought to the very end: nothing more to decode
  int64_t FFileFrames = 0;     // frames in the file by STREAMINFO, 0 when unknown
  bool FCheckMD5Signature = false;
  bool FSignatureValid = false;
};

class TFLACOut : public TAuFileOut {
 public:
  TFLACOut() = default;
  ~TFLACOut() override;

  uint16_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(uint16_t AValue) { FBlockSize = AValue; }
  int32_t CompressionLevel() const { return FCompressionLevel; }
  // Levels above 8 become 8; a negative level selects the explicit settings below.
  void SetCompressionLevel(int32_t AValue) { FCompressionLevel = AValue > 8 ? 8 : AValue; }
  bool Verify() const { return FVerify; }
  void SetVerify(bool AValue) { FVerify = AValue; }
  bool EnableMidSideStereo() const { return FEnableMidSideStereo; }
  void SetEnableMidSideStereo(bool AValue) { FEnableMidSideStereo = AValue; }
  bool EnableLooseMidSideStereo() const { return FEnableLooseMidSideStereo; }
  void SetEnableLooseMidSideStereo(bool AValue);
  bool BestModelSearch() const { return FBestModelSearch; }
  void SetBestModelSearch(bool AValue);
  uint16_t MaxLPCOrder() const { return FMaxLPCOrder; }
  void SetMaxLPCOrder(uint16_t AValue) { FMaxLPCOrder = AValue; }
  uint16_t QLPCoeffPrecision() const { return FQLPCoeffPrecision; }
  void SetQLPCoeffPrecision(uint16_t AValue) { FQLPCoeffPrecision = AValue; }
  bool QLPCoeffPrecisionSearch() const { return FQLPCoeffPrecisionSearch; }
  void SetQLPCoeffPrecisionSearch(bool AValue) { FQLPCoeffPrecisionSearch = AValue; }
  uint16_t MinResidualPartitionOrder() const { return FMinResidualPartitionOrder; }
  void SetMinResidualPartitionOrder(uint16_t AValue) { FMinResidualPartitionOrder = AValue; }
  uint16_t MaxResidualPartitionOrder() const { return FMaxResidualPartitionOrder; }
  void SetMaxResidualPartitionOrder(uint16_t AValue) { FMaxResidualPartitionOrder = AValue; }
  const TVorbisTags& Tags() const { return FTags; }
  void SetTags(const TVorbisTags& AValue) { FTags.Assign(AValue); }

  // The comment block written in place of the encoder's; Last sets its last-block flag.
  static std::vector<uint8_t> BuildCommentsBlock(const TVorbisTags& ATags, bool ALast);

 protected:
  bool DoOutput(bool AAbort) override;
  void Done() override;
  void Prepare() override;

 private:
  static FLAC__StreamEncoderWriteStatus EncWriteCBFunc(const FLAC__StreamEncoder*, const FLAC__byte ABuffer[],
                                                       size_t ABytes, uint32_t ASamples, uint32_t ACurrentFrame,
                                                       void* AClient);
  static FLAC__StreamEncoderSeekStatus EncSeekCBFunc(const FLAC__StreamEncoder*, FLAC__uint64 AOffset, void* AClient);
  static FLAC__StreamEncoderTellStatus EncTellCBFunc(const FLAC__StreamEncoder*, FLAC__uint64* AOffset, void* AClient);
  static void EncMetadataCBFunc(const FLAC__StreamEncoder*, const FLAC__StreamMetadata*, void*) {}
  bool WriteAll(const void* AData, size_t ABytes);
  std::string EncodeFailure() const;
  void Finish();

  std::vector<uint8_t> Buffer;
  std::vector<FLAC__int32> FSamples;
  uint32_t FBufSize = 0;
  FLAC__StreamEncoder* _encoder = nullptr;
  bool FVerify = false;
  uint16_t FBlockSize = 4608;
  bool FBestModelSearch = false;
  bool FEnableMidSideStereo = true;
  uint16_t FMaxLPCOrder = 0;
  bool EndOfInput = false;
  bool FFinished = true;  // the encoder was finished (or never started) in this run
  int FWriteError = 0;    // why the stream refused a write of this run
  bool FEnableLooseMidSideStereo = false;
  uint16_t FQLPCoeffPrecision = 0;
  bool FQLPCoeffPrecisionSearch = false;
  uint16_t FMaxResidualPartitionOrder = 0;
  uint16_t FMinResidualPartitionOrder = 0;
  int32_t FCompressionLevel = -1;
  bool BolckInserted = false;
  uint32_t FBits = 0;
  uint32_t FChannels = 0;
  TVorbisTags FTags;
};
