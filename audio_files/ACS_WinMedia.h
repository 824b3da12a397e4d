#pragma once
// Windows Media: TWMIn decodes WMA (and whatever else the Windows Media Format runtime opens),
// TMP3In MP3 files, both through the runtime's reader over the reader's stream; TWMAOut
// encodes its input into a WMA file through the runtime's writer.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/WMVCoreLib.h"

enum TChannelsNumber { cnMaxAvailable, cnMonoOrStereo, cn5dot1, cn7dot1 };

struct TWMAFormatSpec {
  uint32_t BitsPerSample = 0;
  uint32_t Channels = 0;
  uint32_t SampleRate = 0;
};

class TWMIn : public TAuTaggedFileIn {
 public:
  TWMIn() = default;
  ~TWMIn() override;

  bool HighPrecision() const { return FHighPrecision; }
  void SetHighPrecision(bool AValue);
  TChannelsNumber OutputChannels() const { return FOutputChannels; }
  void SetOutputChannels(TChannelsNumber AValue);

  int32_t FormatsCount();
  int32_t FormatSelected() const { return FFormat; }
  void SetFormatSelected(int32_t AValue);
  TWMAFormatSpec GetFormatSpec(int32_t AIndex);

  // Each opens the file first.
  bool HasAudio();
  bool IsProtected();
  uint32_t Bitrate();
  bool IsVBR();
  const TId3v2Tags& Id3v2Tags();

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) override;
  bool SeekInternal(int64_t& ASampleNum) override;

 private:
  static int32_t StreamRead(void* AUser, void* ABuffer, int32_t ACount);
  static int64_t StreamSeek(void* AUser, int64_t APosition);
  static int64_t StreamSize(void* AUser);
  int8_t SpeakerValue() const;
  void TakeFormat();
  void ReadTags();
  void Reopen();
  void NoteDamage();

  wma_sync_reader reader{};
  uint32_t FDuration = 0;  // hundredths of a second
  bool FHighPrecision = false;
  TChannelsNumber FOutputChannels = cnMonoOrStereo;
  int32_t FFormat = 0;
  bool FProtectedSeen = false;
};

// MP3 files through the same runtime. The announced length is the decoded one.
class TMP3In : public TWMIn {
 public:
  TMP3In() = default;
  ~TMP3In() override;
};

class TWMAOut : public TAuTaggedFileOut {
 public:
  TWMAOut();
  ~TWMAOut() override;

  // Below 1000 (CBR): kbit/s.
  uint32_t DesiredBitrate() const { return FBitrate; }
  void SetDesiredBitrate(uint32_t AValue) { FBitrate = AValue; }
  bool Lossless() const { return FLossless; }
  void SetLossless(bool AValue) { FLossless = AValue; }
  bool VBR() const { return FVBR; }
  void SetVBR(bool AValue) { FVBR = AValue; }
  uint8_t VBRQuality() const { return FVBRQuality; }
  void SetVBRQuality(uint8_t AValue) { FVBRQuality = AValue; }
  int32_t CodecIndex() const { return FCodecIndex; }
  void SetCodecIndex(int32_t AValue) { FCodecIndex = AValue; }
  int32_t FormatIndex() const { return FFormatIndex; }
  void SetFormatIndex(int32_t AValue) { FFormatIndex = AValue; }

  const std::vector<std::string>& Codecs() const;
  uint16_t CodecsCount() const { return uint16_t(Codecs().size()); }
  std::string GetCodecName(int32_t AIndex) const;
  const std::vector<std::string>& GetFormats(int32_t ACodecIndex);
  int32_t GetFormatsCount(int32_t ACodecIndex);
  std::string GetFormatDesc(int32_t ACodecIndex, int32_t AFormatIndex);
  // Bytes read from the input per block (80 ms); set by Prepare.
  int32_t BufSize() const { return FBufSize; }

 protected:
  bool DoOutput(bool Abort) override;
  void Done() override;
  void Prepare() override;

 private:
  static void CallOnError(void* AOwner, int32_t AStatus);
  void SetAudioProperties(uint32_t AChannels, uint32_t ABits, uint32_t AWanted, bool AVBR, bool ALossless,
                          uint32_t ARate);
  void SetAudioProperties2(uint32_t AChannels, uint32_t ABits, int32_t AFormatIndex, int32_t ACodecIndex, bool AVBR,
                           uint32_t ARate);
  void SetTags();

  // Filled at first use, not at construction: loading the runtime for it costs a window's
  // start-up tens of milliseconds, and most runs never write WMA.
  mutable std::once_flag FCodecsOnce;
  mutable std::vector<std::string> FCodecs;
  std::vector<std::string> FFormats;
  int32_t FCodecIndex = -1;
  int32_t FFormatIndex = 0;
  bool EndOfStream = false;
  std::vector<uint8_t> Buf;
  std::vector<uint8_t> FPcm16;  // Buf as 16-bit samples, which the encoder takes
  int32_t FBufSize = 0;
  uint32_t FBitrate = 0;
  bool FLossless = false;
  bool FVBR = false;
  uint8_t FVBRQuality = 0;
  std::atomic<bool> ErrorFlag{false};
  wma_writer Writer{};
  uint32_t FInputBits = 16;
  bool FCreated = false;  // this run made the file
};
