// The WAV recorder: writes the PCM stream it receives into a RIFF/WAVE file through the
// platform's AVI file services. Standard formats (ALIsStandardFormat) get the 18-byte PCM
// header, every other one the whole 40-byte extensible record.
//
// FileMode: fmTruncate replaces an existing file; fmAppend continues an existing file of the
// same format at its end; fmOverride writes into it from CurrentSample on. An existing file
// that cannot be continued (not a WAV file this writer can extend, or another format) is
// reported and left as it is.
//
// Failures go to OnError; unless a handler marks them handled they raise ESLException with
// "<text> - <code> - <code in hex>": "Can't open file : <name> ." and "Can't open stream :
// <name> ." when a file is begun, "Can't set format : <name> ." when an existing file has
// another format, "Can't write file : <name> ." when data or the final sizes do not reach the
// file (the disk is full, or the file would pass the 4 GiB a WAV file can describe); the
// system's reason, when it gave one, follows the text ("... . (No space left on device) -
// 2147762286 - 8004406e"). After a
// write failure the file is completed with what it holds and the rest of the stream is
// dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_chain/ALCommonLogger.h"
#include "platform/avifile/AVIFile.h"
#include "platform/pack/SLErrors.h"

enum TALLoggerFileMode : int { fmTruncate, fmAppend, fmOverride };

using TSLSignalProgressEvent =
    std::function<void(TObject* Sender, std::int64_t CountSamples, std::int64_t CurrentSample)>;

// Optional compressed formats, tried in order when enabled; an item with an empty format is
// skipped. This port has no compressor, so every recording is PCM (the program's stored
// settings hold one empty item).
class TALAudioCompression : public TLockPersistent {
 public:
  using TLockPersistent::TLockPersistent;
  bool GetEnabled() const { return LockedRead(FEnabled); }
  void SetEnabled(bool AValue) { GuardedSet(FEnabled, AValue); }
  // Each item is a format record (empty: none).
  std::vector<std::vector<std::uint8_t>> GetCompressions() const { return LockedRead(FCompressions); }
  void SetCompressions(std::vector<std::vector<std::uint8_t>> AValue) { GuardedSet(FCompressions, std::move(AValue)); }
  void Assign(const TALAudioCompression& ASource);

 private:
  bool FEnabled = true;
  std::vector<std::vector<std::uint8_t>> FCompressions;
};

class TALWaveLogger : public TALCommonLogger {
 public:
  explicit TALWaveLogger(TComponent* AOwner = nullptr);
  ~TALWaveLogger() override;

  TALLoggerFileMode GetFileMode() const { return LockedRead(FFileMode); }
  void SetFileMode(TALLoggerFileMode AValue) { GuardedSet(FFileMode, AValue); }
  void SetOnProgress(TSLSignalProgressEvent AValue) { SLLockedStore(GetLock(), FOnProgress, std::move(AValue)); }
  void SetOnError(TSLErrorEvent AValue) { SLLockedStore(GetLock(), FOnError, std::move(AValue)); }
  TALAudioCompression& GetCompression() { return FAudioCompression; }
  void SetCompression(const TALAudioCompression& AValue) { FAudioCompression.Assign(AValue); }

  // The frame position of the next write.
  std::int64_t GetCurrentSample() const;
  void SetCurrentSample(std::int64_t AValue);
  // The stream's length in frames when the file was begun.
  std::int64_t GetSamplesCount() const;
  // In 100 ns units at the stream's rate; 0 without a stream format or with a rate of 0.
  std::int64_t GetCurrentTime() const;
  void SetCurrentTime(std::int64_t AValue);
  std::int64_t GetDurationTime() const;

 protected:
  bool BeginAudio(const TALWaveFormatExtensible& AFormat) override;
  void EndAudio() override;
  bool RenderAudio(const std::shared_ptr<IALAudioBuffer>& ABuffer) override;
  void RenderFailed() override;

 private:
  bool CreateAVIFile(const std::string& AName, TALLoggerFileMode AMode);
  void AdjustSampleData(TALLoggerFileMode AMode);
  void ReportPosition();
  // With the system's reason the file services give for ACode (AVIFileLastError).
  void Error(const std::string& AText, avifile::HRESULT ACode, int AReason);
  std::uint32_t StreamRate() const;
  // Releases stream and file; the result of completing the file.
  avifile::HRESULT ReleaseFile();

  avifile::PAVIFILE FFile;           // component lock (writes: output lock)
  avifile::PAVISTREAM FAudioStream;  // likewise
  std::uint32_t FAudioSampleSize = 0;
  std::int64_t FCurrentAudioSample = 0;  // output lock
  std::int64_t FLoggedSamples = 0;
  TSLSignalProgressEvent FOnProgress;
  TSLErrorEvent FOnError;
  TALLoggerFileMode FFileMode = fmTruncate;
  TALAudioCompression FAudioCompression;
  std::string FOpenFileName;  // component lock (read under the output lock)
  avifile::HRESULT FWriteFailedCode = 0;
  int FWriteFailedReason = 0;
};
