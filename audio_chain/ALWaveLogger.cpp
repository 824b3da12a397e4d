/*
 * Records the incoming PCM stream into a WAV file through the AVI file services. BeginAudio opens
 * or creates the file by FileMode, finds or creates the audio stream and sets its format.
 * RenderAudio writes whole frames at the current sample and keeps a failure's code and reason for
 * RenderFailed to report. EndAudio releases stream and file and reports a failure to complete
 * them.
 */
#include "audio_chain/ALWaveLogger.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/pack/SLMainThread.h"

using namespace avifile;

namespace {
// Puts AName in place of the first "%s" only; a text without one is returned unchanged.
std::string WithName(const char* AText, const std::string& AName) {
  std::string text = AText;
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, AName);
  return text;
}
}  // namespace

void TALAudioCompression::Assign(const TALAudioCompression& ASource) {
  if (&ASource == this) return;
  SetEnabled(ASource.GetEnabled());
  SetCompressions(ASource.GetCompressions());
}

TALWaveLogger::TALWaveLogger(TComponent* AOwner) : TALCommonLogger(AOwner), FAudioCompression(this, {}, GetLock()) {
  AVIFileInit();
}

TALWaveLogger::~TALWaveLogger() {
  ShutDown();
  AVIFileExit();
}

void TALWaveLogger::Error(const std::string& AText, HRESULT ACode, int AReason) {
  SLReportError(LockedRead(FOnError), this, ALWithSystemReason(AText, AReason), ACode);
}

std::uint32_t TALWaveLogger::StreamRate() const {
  const auto format = GetKeptFormat();
  return format ? format->Format.nSamplesPerSec : 0;
}

std::int64_t TALWaveLogger::GetCurrentSample() const {
  std::lock_guard<TSLLock> guard(GetOutputLock());
  return FCurrentAudioSample;
}

void TALWaveLogger::SetCurrentSample(std::int64_t AValue) { GuardedSet(FCurrentAudioSample, AValue); }

std::int64_t TALWaveLogger::GetSamplesCount() const { return LockedRead(FLoggedSamples); }

std::int64_t TALWaveLogger::GetCurrentTime() const {
  const std::uint32_t rate = StreamRate();
  // Frames to 100 ns units: 22050 frames at 44100 Hz give 22050 × 10000000 / 44100 = 5000000, half
  // a second.
  return rate == 0 ? 0 : GetCurrentSample() * 10000000 / rate;
}

void TALWaveLogger::SetCurrentTime(std::int64_t AValue) {
  const std::uint32_t rate = StreamRate();
  // Without a rate the position is left unchanged; at 44100 Hz, 10000000 (one second) becomes
  // frame 44100.
  if (rate != 0) SetCurrentSample(AValue * rate / 10000000);
}

std::int64_t TALWaveLogger::GetDurationTime() const {
  const std::uint32_t rate = StreamRate();
  return rate == 0 ? 0 : GetSamplesCount() * 10000000 / rate;
}

bool TALWaveLogger::CreateAVIFile(const std::string& AName, TALLoggerFileMode AMode) {
  // An already open file is kept as it is, and an empty name opens nothing and reports nothing.
  if (FFile) return true;
  if (AName.empty()) return false;
  HRESULT result = AVIERR_OK;
  if (AMode == fmTruncate) {
    std::error_code ignored;
    std::filesystem::remove(AName, ignored);
  } else {
    result = AVIFileOpenW(FFile, AName, OF_WRITE | OF_SHARE_EXCLUSIVE);
    if (result == AVIERR_OK) return true;
    FFile.reset();
    // Only a missing file is created: an existing one that cannot be continued is kept.
    if (result != AVIERR_FILEOPEN || std::filesystem::exists(AName)) {
      Error(WithName("Can't open file : %s .", AName), result, AVIFileLastError());
      return false;
    }
  }
  // Reached for fmTruncate after the old file was removed (a failed removal is ignored), or in the
  // other modes for a file that does not exist.
  result = AVIFileOpenW(FFile, AName, OF_CREATE | OF_WRITE | OF_SHARE_EXCLUSIVE);
  if (result != AVIERR_OK) {
    const int reason = AVIFileLastError();
    FFile.reset();
    Error(WithName("Can't open file : %s .", AName), result, reason);
    return false;
  }
  return true;
}

bool TALWaveLogger::BeginAudio(const TALWaveFormatExtensible& AFormat) {
  std::lock_guard<ISLLock> guard(GetLock());
  FAudioSampleSize = AFormat.Format.nBlockAlign;
  FLoggedSamples = 0;
  const std::string name = GetFileName();
  const TALLoggerFileMode mode = FFileMode;
  std::error_code ignored;
  // Computed before CreateAVIFile, since afterwards the file exists either way: it tells fail
  // whether the file was made for this stream and may be removed.
  const bool created = mode == fmTruncate || !std::filesystem::exists(name, ignored);
  if (!CreateAVIFile(name, mode)) return false;
  StreamStart();

  // A stream whose format or stream cannot be set up leaves the file as it was: one made
  // for it (its header refused by a full disk, say) is removed again.
  const auto fail = [&](const char* AText, HRESULT AResult) {
    const int reason = AVIFileLastError();
    ReleaseFile();
    if (created) std::filesystem::remove(name, ignored);
    StreamStop();
    Error(WithName(AText, name), AResult, reason);
    return false;
  };
  if (FAudioSampleSize == 0) return fail("Can't open stream : %s .", AVIERR_BADFORMAT);
  HRESULT result = AVIERR_NODATA;
  // Only the appending and overriding modes look for an existing stream 0; fmTruncate keeps
  // AVIERR_NODATA and so always creates one.
  if (mode != fmTruncate) result = AVIFileGetStream(FFile, FAudioStream, streamtypeAUDIO, 0);
  if (result != AVIERR_OK) {
    AVISTREAMINFOA info;
    info.fccType = streamtypeAUDIO;
    // The scale is the block size and the rate is the bytes per second, so rate / scale is the
    // frame rate: 16-bit stereo at 44100 Hz gives 176400 / 4 = 44100.
    info.dwScale = AFormat.Format.nBlockAlign;
    info.dwRate = AFormat.Format.nAvgBytesPerSec;
    info.dwSampleSize = static_cast<DWORD>(AFormat.Format.wBitsPerSample / 8) * AFormat.Format.nChannels;
    result = AVIFileCreateStream(FFile, FAudioStream, info);
  }
  if (result != AVIERR_OK) return fail("Can't open stream : %s .", result);

  // Compression items with a format would go first; there is no compressor, so PCM it is.
  TALWaveFormatExtensible record = AFormat;
  LONG size = sizeof(TALWaveFormatExtensible);
  if (ALIsStandardFormat(&AFormat)) {
    record.Format.wFormatTag = WAVE_FORMAT_PCM;
    record.Format.cbSize = 0;
    size = sizeof(tWAVEFORMATEX);
  }
  result = AVIStreamSetFormat(FAudioStream, 0, &record, size);
  if (result != AVIERR_OK) return fail("Can't set format : %s .", result);
  AdjustSampleData(mode);
  FOpenFileName = name;
  // Clearing the failure code starts the new stream without a write error left from the previous
  // one.
  FWriteFailedCode = AVIERR_OK;
  return true;
}

void TALWaveLogger::AdjustSampleData(TALLoggerFileMode AMode) {
  // The stream length, with a negative value taken as 0, counts the frames already in the file.
  // fmOverride leaves the current sample as the caller set it, and fmAppend starts after the last
  // frame.
  FLoggedSamples = std::max<std::int64_t>(AVIStreamLength(FAudioStream), 0);
  if (AMode == fmTruncate)
    FCurrentAudioSample = 0;
  else if (AMode == fmAppend)
    FCurrentAudioSample = FLoggedSamples;
}

bool TALWaveLogger::RenderAudio(const std::shared_ptr<IALAudioBuffer>& ABuffer) {
  if (!FAudioStream || FAudioSampleSize == 0) return true;
  // Only whole frames are written: 4102 bytes at a 4-byte block give 1025 frames, and the last 2
  // bytes are not written.
  const std::uint32_t frames = ABuffer->GetByteSize() / FAudioSampleSize;
  if (frames == 0) return true;
  const HRESULT result = AVIStreamWrite(FAudioStream, FCurrentAudioSample, frames, ABuffer->Read(),
                                        static_cast<LONG>(frames * FAudioSampleSize), AVIIF_KEYFRAME, nullptr, nullptr);
  if (result != AVIERR_OK) {
    // The code and reason are kept for RenderFailed; false tells the caller that the write failed.
    FWriteFailedCode = result;
    FWriteFailedReason = AVIFileLastError();
    return false;
  }
  FCurrentAudioSample += frames;
  ReportPosition();
  return true;
}

void TALWaveLogger::RenderFailed() {
  std::string name;
  HRESULT code;
  int reason;
  {
    std::lock_guard<TSLLock> guard(GetOutputLock());
    name = FOpenFileName;
    code = FWriteFailedCode;
    reason = FWriteFailedReason;
    FWriteFailedCode = AVIERR_OK;
    FWriteFailedReason = 0;
  }
  Error(WithName("Can't write file : %s .", name), code, reason);
}

void TALWaveLogger::ReportPosition() {
  // The handler is stored under the component lock, which includes the output lock held here.
  if (!FOnProgress) return;
  // The handler and both counts are captured by value, so the main-thread call sees the position
  // of this write even after the logger moves on.
  MainThreadExecute(this, false, [this, handler = FOnProgress, count = FLoggedSamples, current = FCurrentAudioSample] {
    handler(this, count, current);
  });
}

HRESULT TALWaveLogger::ReleaseFile() {
  AVIStreamRelease(FAudioStream);
  return FFile ? AVIFileRelease(FFile) : AVIERR_OK;
}

void TALWaveLogger::EndAudio() {
  std::lock_guard<ISLLock> guard(GetLock());
  StreamStop();
  const HRESULT result = ReleaseFile();
  // After a failed write RenderFailed reports it; once is enough.
  if (result != AVIERR_OK && FWriteFailedCode == AVIERR_OK)
    Error(WithName("Can't write file : %s .", FOpenFileName), result, AVIFileLastError());
}
