#pragma once
// Ogg Vorbis files: TVorbisIn decodes them with vorbisfile into 16-bit PCM, TVorbisOut
// encodes its input with vorbisenc and libogg, at a quality or at managed bit rates.

#include <cstdint>
#include <string>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/ACS_Tags.h"
#include "audio_files/VorbisLib.h"

class TVorbisIn : public TAuTaggedFileIn {
 public:
  TVorbisIn();
  ~TVorbisIn() override;

  // These open the file.
  const TVorbisTags& Comments();
  int32_t MaxBitrate();
  int32_t NominalBitrate();
  int32_t MinBitrate();

  // While busy: the logical bitstreams of a seekable file, the one being read (-1 when
  // not busy), and the bit rate of the last packets decoded.
  int32_t BitStreams();
  int32_t CurrentBitStream();
  // Goes on at the first frame of that bitstream.
  void SetCurrentBitStream(int32_t AValue);
  int32_t InstantBitRate();

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) override;
  bool SeekInternal(int64_t& ASampleNum) override;

 private:
  static size_t ReadFunc(void* APtr, size_t ASize, size_t ACount, void* ASource);
  static int SeekFunc(void* ASource, ogg_int64_t AOffset, int AWhence);
  static long TellFunc(void* ASource);
  void LinkFormats();
  bool TruncatedTail();
  void EndOfData(const std::string& AWhy);
  bool SeekExactly(int64_t AFrame);

  static constexpr uint32_t kBufferSize = 12288;
  TVorbisTags FComments;
  std::vector<uint8_t> buf;
  OggVorbis_File VFile{};
  bool FDecoderOpen = false;
  bool FEndReached = false;
  bool FTruncated = false;  // the file does not end with a whole end-of-stream page
  bool FLinkBreak = false;  // a later link has another format: the data ends before it
  int cursec = -1;
  int32_t FMaxBitrate = 0;
  int32_t FNominalBitrate = 0;
  int32_t FMinBitrate = 0;
};

enum TVorbisBitRate {
  brAutoSelect,
  bitrate24,
  bitrate32,
  bitrate45,
  bitrate48,
  bitrate56,
  bitrate64,
  bitrate80,
  bitrate96,
  bitrate112,
  bitrate128,
  bitrate144,
  bitrate160,
  bitrate192,
  bitrate224,
  bitrate256,
  bitrate320,
  bitrate499
};

// Bits per second; -1 for brAutoSelect.
int32_t VorbisBitrateToInt(TVorbisBitRate ARate);

class TVorbisOut : public TAuFileOut {
 public:
  TVorbisOut() = default;
  ~TVorbisOut() override;

  // The quality of the variable bit rate mode, used while no nominal rate is set.
  float Compression() const { return FCompression; }
  void SetCompression(float AValue) { FCompression = AValue; }
  TVorbisBitRate DesiredNominalBitrate() const { return FDesiredNominalBitrate; }
  void SetDesiredNominalBitrate(TVorbisBitRate AValue);
  TVorbisBitRate DesiredMaximumBitrate() const { return FDesiredMaximumBitrate; }
  void SetDesiredMaximumBitrate(TVorbisBitRate AValue);
  TVorbisBitRate MinimumBitrate() const { return FMinimumBitrate; }
  void SetMinimumBitrate(TVorbisBitRate AValue);
  int32_t Serial() const { return FSerial; }
  void SetSerial(int32_t AValue) { FSerial = AValue; }
  // Copied in; they apply to the next run only.
  const TVorbisTags& Comments() const { return FComments; }
  void SetComments(const TVorbisTags& AValue) { FComments.Assign(AValue); }
  // This writer can append: a chained stream follows the file's existing one.
  void SetFileMode(TFileOutputMode AValue) override { FFileMode = AValue; }

  // The (maximum, nominal, minimum) rates the managed mode hands to the encoder.
  struct TManagedRates {
    int32_t Maximum, Nominal, Minimum;
  };
  TManagedRates ManagedRates() const;

 protected:
  bool DoOutput(bool AAbort) override;
  void Done() override;
  void Prepare() override;

 private:
  void InitVorbis(uint32_t AChannels, uint32_t ARate, int32_t AStreamSerial);
  void WritePage();
  // A serial number that none of the stream's existing pages uses.
  int32_t FreeSerial();

  std::vector<uint8_t> Buffer;
  int32_t FSerial = 0;
  TVorbisBitRate FDesiredNominalBitrate = brAutoSelect;
  TVorbisBitRate FDesiredMaximumBitrate = brAutoSelect;
  TVorbisBitRate FMinimumBitrate = brAutoSelect;
  ogg_stream_state OggSS{};
  ogg_page OggPg{};
  ogg_packet OggPk{};
  vorbis_info VInfo{};
  vorbis_comment VComm{};
  vorbis_dsp_state Vdsp{};
  vorbis_block VBlock{};
  ogg_packet header{}, header_comm{}, header_code{};
  float FCompression = 0.2f;
  bool EndOfStream = false;
  TVorbisTags FComments;
  // What this run has set up, so that Done clears exactly that.
  bool FInfoInit = false, FCommentInit = false, FDspInit = false, FBlockInit = false, FStreamInit = false;
  uint32_t FBits = 0;
  uint32_t FChannels = 0;
};
