#pragma once
// The WAV reader and writer.
//
// TWaveIn reads RIFF/WAVE files: PCM (8, 16, 24, 32 bits), extensible PCM and float,
// IEEE float (32 and 64 bits, delivered as 32-bit integers), IMA and MS ADPCM (decoded to
// 16 bits) and MPEG layer 3 data (tag 0x55, converted to 16-bit PCM through the compression
// manager when the file is opened). It never reads past the data chunk; a last data chunk
// that declares more than the file holds, 0xFFFFFFFF (written to a pipe, past 4 GiB too) or 0
// with the RIFF size unwritten runs to the end of the file.
//
// TWaveOut writes PCM with a 44-byte header, extensible PCM with a 68-byte one (more than
// two channels or more than 16 bits, unless CreateNonMsHeaders), or IMA ADPCM with a
// 60-byte one; it appends to a file of the same format. Its size fields are right however
// the run ends, a file past what 32-bit RIFF sizes hold is refused before it is written,
// and a failed write fails the run.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/WaveFormat.h"
#include "audio_files/WaveImaAdpcm.h"
#include "audio_files/WaveMsAdpcm.h"

struct TDVI_ADPCM_INFO {
  uint16_t BlockLength = 0;
  uint32_t SamplesPerBlock = 0;  // frames one block decodes to: up to 131063 in mono
  uint32_t DataSize = 0;         // frames per channel, from "fact"
};

class TWaveIn : public TAuFileIn {
 public:
  TWaveIn();
  ~TWaveIn() override;

  // The kind of data the header announces (opens the file).
  TWavType WavType();

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) override;
  bool SeekInternal(int64_t& ASampleNum) override;
  std::string InvalidReason() const override { return "Not a valid wave file"; }

 private:
  void ReadRIFFHeader();
  void OpenCompressed();
  TAuStream* Source() const;
  uint32_t ReadData(uint8_t* ATo, uint32_t ACount);  // at most what is left of the data chunk
  uint32_t ReadDVIADPCMBlock();
  uint32_t ReadMSADPCMBlock();

  std::vector<uint8_t> buf;  // output of one refill
  std::vector<uint8_t> block;
  TWavType _WavType = wtUnsupported;
  TWaveFmt FFmt;
  std::vector<uint8_t> FFmtBody;  // MPEG data: the format record handed to the converter
  TDVI_ADPCM_INFO DVI_ADPCM_INFO;
  TMS_ADPCM_INFO MS_ADPCM_INFO;
  uint64_t HeaderSize = 0;  // file offset of the data body
  uint64_t FDataSize = 0;   // bytes of the data body the source holds
  uint64_t FDataLeft = 0;
  uint64_t FDeclaredData = 0;            // what the "data" chunk says it holds
  std::unique_ptr<TAuMemoryStream> _MS;  // the converted PCM of MPEG data
  bool ShortIEEEFloat = false;
};

class TWaveOut : public TAuFileOut {
 public:
  TWaveOut();
  ~TWaveOut() override;

  // wtPCM or wtDVIADPCM, while idle. The kind a run writes follows from it, the input's
  // format, CreateNonMsHeaders and the file appended to, and is kept for that run only.
  TWavType WavType() const { return FWavType; }
  void SetWavType(TWavType AValue);
  // The IMA ADPCM block size: a non-zero multiple of 4, while idle.
  uint16_t BlockSize() const { return FBlockAlign; }
  void SetBlockSize(uint16_t AValue);
  bool CreateNonMsHeaders() const { return FNonMsHeaders; }
  void SetCreateNonMsHeaders(bool AValue) { FNonMsHeaders = AValue; }
  void SetFileMode(TFileOutputMode AValue) override { FFileMode = AValue; }

 protected:
  void Prepare() override;
  bool DoOutput(bool AAbort) override;
  void Done() override;

 private:
  void ReadRIFFHeader();
  [[noreturn]] void Refuse(const char* AMessage);
  void Write(const void* AData, uint64_t ACount);  // data, counted against the 4 GB limit
  // "Error writing wave file" with the system's reason for the write that fell short.
  [[noreturn]] void WriteFailed();
  void WriteHeader(const uint8_t* AHeader, uint32_t ACount);
  void WriteAt(uint64_t AOffset, uint32_t AValue);
  void Finish();

  bool EndOfInput = false;
  TWavType FWavType = wtPCM;
  TDVIADPCMEncodeState FEncodeState;
  uint32_t FPrevSR = 0;
  uint16_t FPrevCh = 0;
  uint16_t FPrevBPS = 0;
  uint32_t FPrevLen = 0;
  uint64_t FLenOffs = 0;
  uint32_t FPrevDataSize = 0;
  uint64_t FDataSizeOffs = 0;
  TWavType FPrevWavType = wtUnsupported;
  uint64_t HeaderSize = 0;  // where this run's file has its data body
  uint16_t FBlockAlign = 512;
  bool FNonMsHeaders = true;

  // This run's choices and counts.
  TWavType FRunType = wtPCM;
  uint16_t FRunBlockAlign = 0;
  uint32_t FChannels = 0;
  bool FAppending = false;
  bool FReady = false;  // the header is written (or the end of the data found)
  bool FFinished = false;
  uint64_t FDataEnd = 0;   // file offset after the last data byte written
  uint64_t FFramesIn = 0;  // frames taken from the input (IMA ADPCM)
  int64_t FAnnounced = 0;  // the input's Size when the run began
  std::vector<uint8_t> FPcm, FBlock;
};
