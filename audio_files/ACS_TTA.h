#pragma once
// TrueAudio files: TTTAIn decodes them, TTTAOut encodes its input; both read or write ID3v1
// and ID3v2 tags around the audio. The TTA library works on file descriptors: a reader given
// a stream copies it once, when it opens, into a private temporary file; a writer given a
// stream encodes into one and copies it into the stream at the end.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/TTALib.h"

class TTTAIn : public TAuTaggedFileIn {
 public:
  TTTAIn() = default;
  ~TTTAIn() override;

  // The tags of the file last opened (not opening it).
  const TId3v1Tags& Id3v1Tags() const { return FId3v1Tags; }
  const TId3v2Tags& Id3v2Tags() const { return FId3v2Tags; }

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) override;
  // An open TTA reader cannot be repositioned.
  bool SeekInternal(int64_t& ASampleNum) override;

 private:
  void OpenHandle();
  void ReadTags();

  int FFile = -1;
  std::unique_ptr<TTTADecoder> FDecoder;
  std::vector<uint8_t> FBuffer;  // decoded bytes; those before FBufferAt are handed out
  std::size_t FBufferAt = 0;
};

class TTTAOut : public TAuTaggedFileOut {
 public:
  TTTAOut() = default;
  ~TTTAOut() override;

 protected:
  bool DoOutput(bool AAbort) override;
  void Done() override;
  void Prepare() override;

 private:
  // Completes the TTA data, adds the tags and hands a temporary file to the stream.
  void Finish();
  void CloseHandle();

  int FFile = -1;      // the target's descriptor, or the temporary file's
  int FTempFile = -1;  // for a stream target
  std::unique_ptr<TTTAEncoder> FEncoder;
  uint32_t FBits = 0;
  uint32_t FFrameSize = 0;
  uint32_t FBufferInStart = 0;
  std::vector<uint8_t> FBufferIn;
  std::vector<int32_t> FBufferOut;
};
