/*
 * Runs the reader and writer pipeline. A writer's worker thread, or the caller in BlockingRun,
 * calls Prepare and then DoOutput in a loop; DoOutput pulls bytes from its input's GetData under
 * DataCS. For streamed readers, GetData calls GetDataInternal and Count, which move the position,
 * cut at FSize and restart a looping reader. File readers open lazily under OpenCS, and
 * InitInternal applies the StartSample/EndSample range. Done, progress and error events carry a
 * run id and pass through one shared, reference-counted event thread. TAuEventTarget::Silence
 * drops the records of stopped runs.
 */
#include "audio_files/ACS_Classes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/numeric/FloatToInt.h"

// ---------------------------------------------------------------------------------------
// TAuInput

TAuInput::TAuInput() = default;

// Writers are told before the reader goes, so none keeps a pointer to it.
TAuInput::~TAuInput() { DetachWriters(); }

void TAuInput::DetachWriters() {
  // The list is emptied under its lock, but the writers are told outside it, so a DropInput that
  // stops a run and waits for it does so without holding the list's lock. A writer that later
  // removes itself from the list finds nothing left to remove.
  std::vector<TAuOutput*> outputs;
  {
    std::lock_guard lock(FOutputsLock);
    outputs.swap(FOutputs);
  }
  for (TAuOutput* output : outputs) output->DropInput(this);
}

std::string TAuInput::Damage() const {
  std::lock_guard lock(FDamageLock);
  return FDamage;
}

void TAuInput::SetDamage(const std::string& AWhy) {
  std::lock_guard lock(FDamageLock);
  // The first reason is kept and later ones are ignored until Init clears it.
  if (FDamage.empty()) FDamage = AWhy;
}

// Under DataCS, clears the end flag and the damage and runs InitInternal. A std::exception marks
// the end of the data, so GetData hands out nothing, and is thrown again as an EAuException once
// the lock is released.
void TAuInput::Init() {
  std::string failure;
  {
    std::lock_guard lock(DataCS);
    _EndOfStream = false;
    {
      std::lock_guard damage(FDamageLock);
      FDamage.clear();
    }
    try {
      InitInternal();
      return;
    } catch (const std::exception& e) {
      _EndOfStream = true;
      failure = e.what();
    }
  }
  throw EAuException(failure);
}

void TAuInput::Flush() {
  std::lock_guard lock(DataCS);
  FlushInternal();
}

void TAuInput::GetData(uint8_t*& ABuffer, uint32_t& ABytes) {
  std::lock_guard lock(DataCS);
  GetDataInternal(ABuffer, ABytes);
}

// A writer still reading the reader gets the end of the data, never a closed decoder.
void TAuInput::Reset() {
  // Errors from the flush are swallowed, so Reset always leaves the reader not Busy and at its
  // end.
  std::lock_guard lock(DataCS);
  try {
    FlushInternal();
  } catch (...) {
  }
  Busy = false;
  _EndOfStream = true;
}

// Copies a single delivery of at most ABufferSize bytes; the result is 0 when the reader hands out
// no buffer.
uint32_t TAuInput::CopyData(void* ABuffer, int32_t ABufferSize) {
  if (!ABuffer || ABufferSize <= 0) return 0;
  uint8_t* data = nullptr;
  uint32_t bytes = static_cast<uint32_t>(ABufferSize);
  GetData(data, bytes);
  if (bytes && data) std::memcpy(ABuffer, data, bytes);
  return data ? bytes : 0;
}

// A delivery may be shorter than asked, so GetData is called until the buffer is full. AEof is set
// only when a delivery comes back empty.
uint32_t TAuInput::FillBuffer(void* ABuffer, uint32_t ABufferSize, bool& AEof) {
  AEof = false;
  if (!ABuffer) return 0;
  auto* out = static_cast<uint8_t*>(ABuffer);
  uint32_t filled = 0;
  while (filled < ABufferSize) {
    uint8_t* data = nullptr;
    uint32_t bytes = ABufferSize - filled;
    GetData(data, bytes);
    if (bytes == 0 || !data) {
      AEof = true;
      break;
    }
    std::memcpy(out + filled, data, bytes);
    filled += bytes;
  }
  return filled;
}

// Calls GetDataInternal directly, so there is no Count step: no cut at FSize and no loop restart.
// The position is moved once, by the total.
uint32_t TAuInput::FillBufferUnprotected(void* ABuffer, uint32_t ABufferSize, bool& AEof) {
  AEof = false;
  if (!ABuffer) return 0;
  std::lock_guard lock(DataCS);
  auto* out = static_cast<uint8_t*>(ABuffer);
  uint32_t filled = 0;
  while (filled < ABufferSize) {
    uint8_t* data = nullptr;
    uint32_t bytes = ABufferSize - filled;
    GetDataInternal(data, bytes);
    if (bytes == 0 || !data) {
      AEof = true;
      break;
    }
    std::memcpy(out + filled, data, bytes);
    filled += bytes;
  }
  FPosition += filled;
  return filled;
}

// ---------------------------------------------------------------------------------------
// TAuStreamedInput

void TAuStreamedInput::SetStream(TAuStream* AValue) {
  FStream = AValue;
  // Tells file readers whether to use this stream or to open their own file.
  FStreamAssigned = AValue != nullptr;
}

void TAuStreamedInput::SetStartSample(int64_t AValue) {
  // Taken under DataCS so a delivery in progress never sees the range change halfway.
  std::lock_guard lock(DataCS);
  FStartSample = AValue;
}

void TAuStreamedInput::SetEndSample(int64_t AValue) {
  std::lock_guard lock(DataCS);
  FEndSample = AValue;
}

// Adds a delivery to the position and ends the data at FSize, cutting what passes it.
void TAuStreamedInput::Count(uint32_t& ABytes) {
  // A zero-byte delivery means the source has ended.
  if (ABytes == 0) {
    _EndOfStream = true;
    return;
  }
  int64_t size = FSize;
  int64_t before = FPosition;
  // Example: FSize 1000, FPosition 900, ABytes 400 gives ABytes 100 and FPosition 1000. A looping
  // reader then marks a restart; any other reader marks the end. With FPosition already at 1000,
  // ABytes becomes 0 and the end is marked, and GetData then restarts a looping reader.
  if (size > 0 && before + ABytes >= size) {
    ABytes = static_cast<uint32_t>(std::max<int64_t>(0, size - before));
    FPosition = size;
    if (FLoop && ABytes > 0)
      FRestartPending = true;  // hand this tail out; the next call starts the next pass
    else
      _EndOfStream = true;
    return;
  }
  FPosition = before + ABytes;
}

void TAuStreamedInput::Restart() {
  _EndOfStream = false;
  FRestartPending = false;
  // A seekable reader goes back to FStartSample. Any other reader is flushed and initialised
  // again, and for TAuFileIn FlushInternal also clears the start and end samples.
  if (FSeekable) {
    int64_t start = FStartSample;
    SeekInternal(start);
  } else {
    Flush();
    Init();
  }
  FPosition = 0;
}

void TAuStreamedInput::GetData(uint8_t*& ABuffer, uint32_t& ABytes) {
  std::lock_guard lock(DataCS);
  // GetDataInternal overwrites ABytes, so the caller's room is kept for a second delivery in the
  // same call.
  uint32_t room = ABytes;
  // A tail already handed out with a restart pending: begin the next pass now.
  if (FRestartPending) {
    Restart();
  } else if (_EndOfStream) {
    ABuffer = nullptr;
    ABytes = 0;
    return;
  } else {
    GetDataInternal(ABuffer, ABytes);
    Count(ABytes);
    // Returns unless a looping reader just ended with nothing to give; in that case the next pass
    // is delivered in the same call, so the caller never sees an empty delivery in the middle of a
    // loop.
    if (!(_EndOfStream && FLoop && ABytes == 0)) {
      if (ABytes == 0) ABuffer = nullptr;
      return;
    }
    Restart();
  }
  // The next pass. Should it deliver nothing, the data ends here: no second pass now.
  ABytes = room;
  GetDataInternal(ABuffer, ABytes);
  Count(ABytes);
  if (ABytes == 0) ABuffer = nullptr;
}

bool TAuStreamedInput::Seek(int64_t ASampleNum) {
  std::lock_guard lock(DataCS);
  if (!FSeekable) return false;
  int64_t total = FTotalSamples;
  // A total of 0 means the length is unknown, so there is no upper bound.
  if (total != 0 && ASampleNum > total) return false;
  if (Busy) {
    // While running, the target counts from the range start. SeekInternal may move it, for example
    // to a block's first frame, and the position follows where it landed. Example: FStartSample
    // 1000, ASampleNum 500, landing at 1480 gives FPosition 480 × FSampleSize.
    int64_t target = FStartSample + ASampleNum;
    bool ok;
    try {
      ok = SeekInternal(target);
    } catch (...) {
      return false;
    }
    // A failed seek leaves the reader where it was, and Position with it.
    if (!ok) return false;
    FPosition = (target - FStartSample) * FSampleSize;
    FRestartPending = false;
    _EndOfStream = false;
    return true;
  }
  // When idle, the frame becomes the start of the next run, and the end is cleared.
  FStartSample = ASampleNum;
  FPosition = ASampleNum * FSampleSize;
  FEndSample = -1;
  return true;
}

// ---------------------------------------------------------------------------------------
// TAuFileIn

uint32_t TAuFileIn::WhenOpen(const uint32_t& AField) {
  // AField is a reference, so its value is read only after OpenFile has filled it in.
  std::lock_guard lock(OpenCS);
  OpenFile();
  return AField;
}

uint32_t TAuFileIn::GetBPS() { return WhenOpen(FBPS); }
uint32_t TAuFileIn::GetCh() { return WhenOpen(FChan); }
uint32_t TAuFileIn::GetSR() { return WhenOpen(FSR); }

uint32_t TAuFileIn::GetTotalTime() {
  std::lock_guard lock(OpenCS);
  OpenFile();
  // Gives whole seconds, rounded. Example: FSize 1,764,000 bytes at 44100 Hz, stereo, 16 bits is
  // 176,400 bytes a second, giving 10.
  uint64_t frameBytes = uint64_t(FSR) * FChan * (FBPS / 8);
  int64_t size = FSize;
  if (frameBytes == 0 || size <= 0) return 0;
  return static_cast<uint32_t>(std::nearbyint(double(size) / double(frameBytes)));
}

int64_t TAuFileIn::GetTotalSamples() {
  std::lock_guard lock(OpenCS);
  OpenFile();
  int64_t size = FSize;
  int64_t sampleSize = int64_t(FChan) * (FBPS / 8);
  // A size of 0 or less counts as unknown and gives -1.
  if (size <= 0)
    FTotalSamples = -1;
  else
    FTotalSamples = sampleSize > 0 ? size / sampleSize : 0;
  return FTotalSamples;
}

void TAuFileIn::CountFrames() {
  const int64_t size = FSize, frame = int64_t(FChan) * (FBPS / 8);
  // Unlike GetTotalSamples, an unknown size here gives 0 rather than -1.
  FTotalSamples = size > 0 && frame > 0 ? size / frame : 0;
}

void TAuFileIn::ForgetFormat() {
  FChan = FBPS = FSR = FTime = 0;
  FSize = 0;
  FTotalSamples = 0;
}

void TAuFileIn::Reset() {
  TAuStreamedInput::Reset();
  // With FOpened at 0, Valid releases the source stream instead of calling CloseFile.
  FOpened = 0;
}

void TAuFileIn::_Jump(int32_t AOffs) {
  int64_t size = FSize;
  if (!FSeekable || size <= 0) return;
  // AOffs is in thousandths of the length. Example: at 25% with AOffs 100 the fraction is 0.35,
  // clamped to [0, 1], and the seek goes to 0.35 × FTotalSamples.
  double fraction = double(FPosition) / double(size) + AOffs / 1000.0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  Seek(static_cast<int64_t>(std::nearbyint(double(FTotalSamples) * fraction)));
}

// A change of source while a writer still reads the reader leaves the open source alone:
// the run's Flush closes it, and the next opening uses the new one.
void TAuFileIn::CloseUnlessBusy() {
  if (!Busy) CloseFile();
}

void TAuFileIn::SetStream(TAuStream* AValue) {
  // DataCS is taken before OpenCS, the same order Init and the file name setters use. Unlike a new
  // file name, a new stream is refused while Busy.
  std::lock_guard data(DataCS);
  std::lock_guard open(OpenCS);
  if (Busy) throw EAuException("The component is Busy");
  CloseFile();
  TAuStreamedInput::SetStream(AValue);
}

std::string TAuFileIn::FileName() {
  std::lock_guard lock(OpenCS);
  return FFileName;
}

std::string TAuFileIn::WideFileName() {
  std::lock_guard lock(OpenCS);
  return FWideFileName;
}

void TAuFileIn::SetFileName(const std::string& AName) {
  std::lock_guard data(DataCS);
  std::lock_guard open(OpenCS);
  CloseUnlessBusy();
  FFileName = AName;
  FWideFileName = AName;
}

void TAuFileIn::SetWideFileName(const std::string& AName) {
  std::lock_guard data(DataCS);
  std::lock_guard open(OpenCS);
  CloseUnlessBusy();
  FWideFileName = AName;
  // Clears the narrow name so FileName no longer reports the previous file.
  FFileName.clear();
}

bool TAuFileIn::Valid() {
  std::lock_guard lock(OpenCS);
  // With no stream and no name there is nothing to open; the stored result is returned.
  if (!FStreamAssigned && FWideFileName.empty()) return FValid;
  try {
    OpenFile();
  } catch (...) {
    FValid = false;
  }
  if (FValid) return true;
  // An invalid source that is not in use is let go: whatever opened it is closed, or else the
  // stream OpenFile may have made is released.
  if (!Busy) {
    if (FOpened > 0) {
      try {
        CloseFile();
      } catch (...) {
      }
    } else {
      ReleaseSourceStream();
    }
  }
  return false;
}

int64_t TAuFileIn::FrameOf(uint32_t AMinutes, uint32_t ASeconds, bool& AOk) {
  std::lock_guard lock(OpenCS);
  OpenFile();
  AOk = false;
  if (!FSeekable) return 0;
  int64_t total = GetTotalSamples();
  // Example: 1:30 at 44100 Hz is 90 × 44100 = 3,969,000. It is valid only on a seekable reader of
  // known length, and only up to its last frame count.
  int64_t frame = (int64_t(AMinutes) * 60 + ASeconds) * int64_t(FSR);
  AOk = total != -1 && frame <= total;
  return frame;
}

bool TAuFileIn::SetStartTime(uint32_t AMinutes, uint32_t ASeconds) {
  bool ok;
  int64_t frame = FrameOf(AMinutes, ASeconds, ok);
  if (ok) SetStartSample(frame);
  return ok;
}

bool TAuFileIn::SetEndTime(uint32_t AMinutes, uint32_t ASeconds) {
  bool ok;
  int64_t frame = FrameOf(AMinutes, ASeconds, ok);
  if (ok) SetEndSample(frame);
  return ok;
}

void TAuFileIn::InitInternal() {
  if (Busy) throw EAuException("The component is Busy");
  if (!FStreamAssigned && WideFileName().empty()) throw EAuException("The file name is not assigned");
  // Busy is set before opening, and every failure path below clears it again after closing the
  // file.
  Busy = true;
  FPosition = 0;
  FRestartPending = false;
  try {
    {
      std::lock_guard lock(OpenCS);
      OpenFile();
      // A header that gives no rate, channels or sample width, or frames wider than a
      // frame size can count, makes the file invalid.
      uint64_t frameBytes = uint64_t(FChan) * (FBPS / 8);
      // The frame size must fit FSampleSize, a uint16_t; a sample width under 8 bits gives 0
      // bytes.
      if (FValid && (frameBytes == 0 || frameBytes > 0xFFFF || FSR == 0)) FValid = false;
    }
    // A file that is not valid has nothing to convert: say why instead of handing out an
    // empty stream in a made-up format.
    if (!FValid) throw EAuException(InvalidReason());
    StartRange();
  } catch (...) {
    {
      std::lock_guard lock(OpenCS);
      try {
        CloseFile();
      } catch (...) {
      }
    }
    Busy = false;
    throw;
  }
}

// Applies StartSample and EndSample. The first frame delivered is StartSample exactly (a
// block codec's reader may start at its block's first frame: the range then counts from
// there); a start at or past the end is an empty range.
void TAuFileIn::StartRange() {
  // Example: FSize 1003 with 4-byte frames gives 250 frames and FSize 1000.
  FSampleSize = static_cast<uint16_t>(FChan * (FBPS / 8));
  const int64_t size = FSize;
  if (size >= 0) {
    FTotalSamples = size / FSampleSize;
    FSize = FTotalSamples * FSampleSize;  // whole frames only
  } else {
    FTotalSamples = 0;
  }
  // FSR is never 0 here; InitInternal rejects such a header.
  FTime = static_cast<uint32_t>(FTotalSamples / FSR);
  BufStart = 1;
  BufEnd = 0;
  if (FStartSample < 0) FStartSample = 0;
  if (FStartSample == 0 && FEndSample == -1) return;
  const int64_t frames = FTotalSamples;
  // A size of 0 says nothing (a header without the length, as FLAC may have).
  const bool known = size > 0;
  // An end at or past the last frame means the range runs to the end.
  if (FEndSample >= 0 && known && FEndSample >= frames) FEndSample = -1;
  // The end frame is inclusive.
  const int64_t last = FEndSample >= 0 ? int64_t(FEndSample) : frames - 1;
  if ((known && FStartSample >= frames) || (FEndSample >= 0 && FEndSample < FStartSample)) {
    FTotalSamples = 0;
    FSize = 0;
    _EndOfStream = true;
    return;
  }
  if (FStartSample > 0) {
    if (FSeekable) {
      int64_t target = FStartSample;
      bool ok;
      try {
        ok = SeekInternal(target);
      } catch (...) {
        ok = false;
      }
      // The landing may be earlier than asked but never later; the range then starts where it
      // landed.
      if (!ok || target < 0 || target > FStartSample) throw EAuException("Seek failed");
      FStartSample = target;
    } else {
      SkipFrames(FStartSample);
    }
    FPosition = 0;
  }
  if (!known && FEndSample < 0) return;  // length unknown: only an end frame bounds it
  // Example: start 100, end 199 gives 100 frames. Count later cuts the deliveries at the resulting
  // FSize.
  FTotalSamples = std::max<int64_t>(0, last - FStartSample + 1);
  FSize = FTotalSamples * FSampleSize;
  if (FTotalSamples == 0) _EndOfStream = true;
}

// A reader that cannot seek reaches its start frame by decoding up to it.
void TAuFileIn::SkipFrames(int64_t AFrames) {
  // Decoded data is dropped in chunks of at most 1 MiB.
  int64_t left = AFrames * FSampleSize;
  while (left > 0) {
    uint8_t* data = nullptr;
    uint32_t bytes = static_cast<uint32_t>(std::min<int64_t>(left, 1 << 20));
    GetDataInternal(data, bytes);
    if (bytes == 0 || !data) {
      _EndOfStream = true;  // the start lies past the end: an empty range
      return;
    }
    left -= bytes;
  }
}

void TAuFileIn::FlushInternal() {
  {
    std::lock_guard lock(OpenCS);
    CloseFile();
  }
  // The next run reads the whole file unless a new range is set.
  FStartSample = 0;
  FEndSample = -1;
  Busy = false;
}

void TAuFileIn::BeforeDestruction() {
  // Writers are detached first, so none reads while the file is closed.
  DetachWriters();
  std::lock_guard lock(OpenCS);
  CloseFile();
}

void TAuFileIn::OpenSourceStream() {
  // An assigned stream is used as it is. Otherwise the reader owns a file stream opened for
  // reading that denies writers.
  if (FStreamAssigned) return;
  FOwnedStream = std::make_unique<TAuFileStream>(FWideFileName, fmOpenRead | fmShareDenyWrite);
  FStream = FOwnedStream.get();
}

void TAuFileIn::ReleaseSourceStream() {
  if (FStreamAssigned) {
    // A stream that belongs to someone else is rewound, not destroyed, so the next opening reads
    // from its start.
    if (FStream && FSeekable) FStream->Seek(0, TSeekOrigin::soBeginning);
    return;
  }
  FOwnedStream.reset();
  FStream = nullptr;
}

// ---------------------------------------------------------------------------------------
// Utilities

std::string GetLeftOf(char ADelim, const std::string& AS) {
  // A missing delimiter gives an empty string, not the whole string. Example: '=' in "a=b" gives
  // "a", and GetRightOf gives "b".
  auto at = AS.find(ADelim);
  return at == std::string::npos ? std::string() : AS.substr(0, at);
}

std::string GetRightOf(char ADelim, const std::string& AS) {
  auto at = AS.find(ADelim);
  return at == std::string::npos ? std::string() : AS.substr(at + 1);
}

void ConvertIEEEFloatTo32(void* ABuffer, int32_t AInSize) {
  if (!ABuffer || AInSize <= 0) return;
  auto* p = static_cast<uint8_t*>(ABuffer);
  // Works in place: each 8-byte double becomes a 4-byte integer written at i × 4, which never
  // reaches bytes not yet read at (i+1) × 8 and later. The result takes half the input bytes;
  // memcpy avoids unaligned access.
  for (int32_t i = 0; i < AInSize / 8; ++i) {
    double x;
    std::memcpy(&x, p + size_t(i) * 8, 8);
    int32_t v = numeric::FloatToIntClipped(x, 4);
    std::memcpy(p + size_t(i) * 4, &v, 4);
  }
}

void ConvertShortIEEEFloatTo32(void* ABuffer, int32_t AInSize) {
  if (!ABuffer || AInSize <= 0) return;
  auto* p = static_cast<uint8_t*>(ABuffer);
  // Same as above for 4-byte floats, each converted where it lies.
  for (int32_t i = 0; i < AInSize / 4; ++i) {
    float x;
    std::memcpy(&x, p + size_t(i) * 4, 4);
    int32_t v = numeric::FloatToIntClipped(x, 4);
    std::memcpy(p + size_t(i) * 4, &v, 4);
  }
}

bool GUIDSEqual(const TGUID& AG1, const TGUID& AG2) {
  // Compares field by field, so padding bytes play no part.
  return AG1.D1 == AG2.D1 && AG1.D2 == AG2.D2 && AG1.D3 == AG2.D3 && std::memcmp(AG1.D4, AG2.D4, 8) == 0;
}

// ---------------------------------------------------------------------------------------
// Event records and the shared event thread

void TAuEventTarget::Silence(uint64_t ARun) {
  // Raises Silenced to ARun and never lowers it. If another thread has already set a higher value,
  // the loop ends without writing.
  uint64_t now = Silenced;
  while (now < ARun && !Silenced.compare_exchange_weak(now, ARun)) {
  }
}

// Runs on the UI thread (etNonGUI: on the event thread).
void TAuEventTarget::Deliver(TEventType AType, uint64_t ARun, const TGenericEvent& AHandler) {
  // Output is null once the writer is destroyed. The handler is read when the record is delivered,
  // so the writer's current handler is used, except for etNonGUI, which carries its own.
  TAuOutput* output = Output;
  if (!output || ARun <= Silenced) return;
  TGenericEvent handler;
  switch (AType) {
    case etOnDone: handler = output->OnDone; break;
    case etOnProgress: handler = output->OnProgress; break;
    case etGeneric: handler = output->OnThreadException; break;
    case etNonGUI: handler = AHandler; break;
  }
  if (handler) handler(output);
}

TEventHandler::TEventHandler() : FThread([this] { Execute(); }) {}

TEventHandler::~TEventHandler() {
  {
    std::lock_guard lock(CS);
    FTerminated = true;
  }
  // Execute returns only once the queue is empty, so records already posted are still handed on.
  _Evt.notify_all();
  FThread.join();
}

void TEventHandler::Post(TEventRecord ARecord, bool AFront) {
  {
    std::lock_guard lock(CS);
    // Non-GUI records go to the front, ahead of events still waiting.
    if (AFront)
      Events.push_front(std::move(ARecord));
    else
      Events.push_back(std::move(ARecord));
  }
  _Evt.notify_all();
}

void TEventHandler::PostOnProgress(std::shared_ptr<TAuEventTarget> ASender, uint64_t ARun) {
  Post({etOnProgress, std::move(ASender), ARun, {}}, false);
}

void TEventHandler::PostOnDone(std::shared_ptr<TAuEventTarget> ASender, uint64_t ARun) {
  Post({etOnDone, std::move(ASender), ARun, {}}, false);
}

void TEventHandler::PostGenericEvent(std::shared_ptr<TAuEventTarget> ASender, uint64_t ARun) {
  Post({etGeneric, std::move(ASender), ARun, {}}, false);
}

void TEventHandler::PostNonGuiEvent(std::shared_ptr<TAuEventTarget> ASender, uint64_t ARun, TGenericEvent AHandler) {
  Post({etNonGUI, std::move(ASender), ARun, std::move(AHandler)}, true);
}

// Records are handed on without waiting for the UI thread, so one writer's records never
// hold up another's; whether a record still counts is decided when it is delivered.
void TEventHandler::Execute() {
  for (;;) {
    TEventRecord record;
    {
      std::unique_lock lock(CS);
      _Evt.wait(lock, [this] { return FTerminated || !Events.empty(); });
      // The queue is empty only when terminating.
      if (Events.empty()) return;
      record = std::move(Events.front());
      Events.pop_front();
    }
    // Non-GUI handlers run on this thread; their exceptions are swallowed so the thread keeps
    // running.
    if (record._type == etNonGUI) {
      try {
        record.Sender->Deliver(etNonGUI, record.Run, record.Handler);
      } catch (...) {
      }
      continue;
    }
    // The closure owns the shared target, so the target outlives a destroyed writer; Deliver then
    // finds Output null.
    TAuMainThread::Instance().Execute(
        [sender = std::move(record.Sender), type = record._type, run = record.Run] { sender->Deliver(type, run, {}); },
        true);
  }
}

namespace {

std::mutex& EventHandlerLock() {
  static std::mutex lock;
  return lock;
}
std::unique_ptr<TEventHandler> TheEventHandler;
int RCount = 0;

}  // namespace

void CreateEventHandler() {
  std::lock_guard lock(EventHandlerLock());
  // The first user creates the thread and each later user adds a count.
  if (RCount == 0) TheEventHandler = std::make_unique<TEventHandler>();
  ++RCount;
}

void ReleaseEventHandler() {
  std::unique_ptr<TEventHandler> last;
  {
    std::lock_guard lock(EventHandlerLock());
    // A release without a matching create is ignored.
    if (RCount == 0) return;
    if (--RCount == 0) last = std::move(TheEventHandler);
  }
  // Destroyed outside the lock, so callers of EventHandler are not held while the thread is
  // joined.
  last.reset();  // joins the event thread
}

TEventHandler* EventHandler() {
  std::lock_guard lock(EventHandlerLock());
  return TheEventHandler.get();
}

int EventHandlerUsers() {
  std::lock_guard lock(EventHandlerLock());
  return RCount;
}

// ---------------------------------------------------------------------------------------
// TAuThread: one worker per writer for the writer's whole life

TAuThread::TAuThread(TAuOutput* AParent) : Parent(AParent), FThread([this] { Execute(); }) {}

TAuThread::~TAuThread() { Terminate(); }

void TAuThread::Terminate() {
  {
    std::lock_guard lock(FLock);
    FTerminated = true;
  }
  FWake.notify_all();
  // The joinable check lets the destructor call this again after an explicit Terminate.
  if (FThread.joinable()) FThread.join();
}

// A run is requested under the lock and the wait tests for it under the same lock, so a
// Run that comes while the worker is finishing the previous one is never missed.
void TAuThread::Execute() {
  for (;;) {
    uint64_t run;
    {
      std::unique_lock lock(FLock);
      Sleeping = true;
      FWake.wait(lock, [this] { return FRunRequested || FTerminated; });
      Sleeping = false;
      if (FTerminated) return;
      // The request is cleared and the run id read under the same lock that Run holds when it sets
      // them.
      FRunRequested = false;
      Stopped = false;
      run = Parent->FRunId;
    }
    // The run itself works outside the lock, so Stop and Pause can take it meanwhile.
    Parent->WorkerRun(run);
  }
}

// Runs on the worker. Paused wakes Pause's wait; the wait ends on Resume, Stop or termination, and
// the final notify wakes Resume's wait for !Paused.
void TAuThread::PauseHere() {
  std::unique_lock lock(FLock);
  FResume = false;
  Paused = true;
  FWake.notify_all();
  FWake.wait(lock, [this] { return FResume || Stop || FTerminated; });
  FResume = false;
  Paused = false;
  FWake.notify_all();
}

void TAuThread::Rest(int AMs) {
  std::unique_lock lock(FLock);
  // Sleeps up to AMs milliseconds but wakes early on Stop or termination.
  FWake.wait_for(lock, std::chrono::milliseconds(AMs), [this] { return Stop || FTerminated; });
}

// ---------------------------------------------------------------------------------------
// TAuOutput

TAuOutput::TAuOutput() : FTarget(std::make_shared<TAuEventTarget>()) {
  // The target is shared with queued event records, so it outlives the writer. The worker thread
  // starts last.
  FTarget->Output = this;
  CreateEventHandler();
  Thread = std::make_unique<TAuThread>(this);
}

TAuOutput::~TAuOutput() {
  // A writer destroyed on its own worker can neither stop nor join itself.
  if (!Thread->IsCurrent()) {
    Stop(false);
    // The worker still touches Thread after its last run reports done: join it before the
    // pointer goes.
    Thread->Terminate();
  }
  Thread.reset();
  // Every queued record of this writer is dropped from now on.
  FTarget->Silence(std::numeric_limits<uint64_t>::max());
  FTarget->Output = nullptr;
  if (FInput) {
    std::lock_guard lock(FInput->FOutputsLock);
    auto& list = FInput->FOutputs;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  ReleaseEventHandler();
}

void TAuOutput::Run() {
  // RunCS lets only one Run through at a time. Its state is set under the worker's lock, and the
  // new run id tells its events apart from the previous run's.
  std::lock_guard run(RunCS);
  {
    std::lock_guard lock(Thread->FLock);
    if (Busy) throw EAuException("Component is Busy");
    if (!FInput) throw EAuException("Input is not assigned");
    SetExceptionMessage("");
    Busy = true;
    FStopped = false;
    Thread->Stop = false;
    Thread->SetPause = false;
    Thread->Stopped = false;
    ++FRunId;
    Thread->FRunRequested = true;
  }
  Thread->FWake.notify_all();
}

void TAuOutput::WorkerRun(uint64_t ARunId) {
  CurProgr = 0;
  FRunFailed = false;
  TEventHandler* events = EventHandler();
  try {
    Prepare();
    CanOutput = true;
    Thread->SetPause = false;
    Thread->Paused = false;
    bool more = true;
    while (more && !Thread->Stop) {
      int delay = Thread->Delay;
      // A delay of 5 ms or less is not applied.
      if (delay > 5) Thread->Rest(delay);
      int progress = Progress();
      // Progress is posted only when the whole percentage changes.
      if (progress != CurProgr) {
        CurProgr = progress;
        if (OnProgress && events) events->PostOnProgress(FTarget, ARunId);
      }
      // exchange makes one request pause the worker once.
      if (Thread->SetPause.exchange(false)) Thread->PauseHere();
      more = DoOutput(Thread->Stop);
    }
    // Reached only when the loop ended without an exception.
    ReportDamage();
  } catch (const std::exception& e) {
    FRunFailed = true;
    SetExceptionMessage(e.what());
    if (OnThreadException && events) events->PostGenericEvent(FTarget, ARunId);
  } catch (...) {
    FRunFailed = true;
    SetExceptionMessage("Unknown error");
    if (OnThreadException && events) events->PostGenericEvent(FTarget, ARunId);
  }
  CanOutput = false;
  try {
    Done();
  } catch (...) {
  }
  FStopped = false;
  {
    // Clearing Busy wakes a Pause still waiting.
    std::lock_guard lock(Thread->FLock);
    Busy = false;
    Thread->Stop = false;
  }
  Thread->FWake.notify_all();
  if (OnSyncDone) {
    try {
      OnSyncDone(this);
    } catch (...) {
    }
  }
  if (events) events->PostOnDone(FTarget, ARunId);
  {
    std::lock_guard lock(Thread->FLock);
    Thread->Stopped = true;
    // FFinishedRun is set last, so a synchronous Stop returns only after OnSyncDone has run and
    // OnDone has been posted.
    FFinishedRun = ARunId;
  }
  Thread->FWake.notify_all();
  TAuMainThread::Instance().Wake();
}

void TAuOutput::Stop(bool AAsync) {
  // Waiting for its own run from the worker would never end.
  if (Thread->IsCurrent()) throw EAuException("You are trying to stop this thread from the thread itself!");
  uint64_t target;
  {
    std::lock_guard lock(Thread->FLock);
    target = FRunId;
    // A synchronous stop silences this run and earlier ones, so their pending events are not
    // delivered.
    if (!AAsync) FTarget->Silence(target);
    if (Busy) {
      FStopped = true;
      Thread->Stop = true;
    }
  }
  Thread->FWake.notify_all();
  if (AAsync) return;
  TAuMainThread::Instance().WaitUntil([this, target] { return FFinishedRun >= target; });
}

void TAuOutput::Pause() {
  if (!FInput) throw EAuException("Input is not assigned.");
  if (!Busy) return;
  {
    std::unique_lock lock(Thread->FLock);
    Thread->SetPause = true;
    // Waits up to FPauseTimeout for the worker to reach PauseHere or finish, then pauses the
    // input.
    Thread->FWake.wait_for(lock, FPauseTimeout, [this] { return Thread->Paused || !Busy; });
  }
  FInput->_Pause();
}

void TAuOutput::Resume() {
  if (!Busy || !Thread->Paused) return;
  // The input resumes before the worker is released, then this waits until the worker has left its
  // pause.
  if (FInput) FInput->_Resume();
  std::unique_lock lock(Thread->FLock);
  Thread->FResume = true;
  Thread->FWake.notify_all();
  Thread->FWake.wait(lock, [this] { return !Thread->Paused; });
}

// Runs on the calling thread with no worker and no events. Stop is not checked, so output ends
// only when DoOutput says so.
void TAuOutput::BlockingRun() {
  {
    std::lock_guard lock(Thread->FLock);
    if (Busy) throw EAuException("Component is Busy");
    if (!FInput) throw EAuException("Input is not assigned");
    SetExceptionMessage("");
    Busy = true;
    FStopped = false;
  }
  auto finish = [this] {
    CanOutput = false;
    try {
      Done();
    } catch (...) {
    }
    FStopped = false;
    std::lock_guard lock(Thread->FLock);
    Busy = false;
  };
  FRunFailed = false;
  try {
    Prepare();
    CanOutput = true;
    while (DoOutput(false)) {
    }
    ReportDamage();
  } catch (const std::exception& e) {
    FRunFailed = true;
    SetExceptionMessage(e.what());
    finish();
    throw;
  }
  finish();
}

// A source that ended early at damage: the file keeps what was read, the run says why.
// With nothing read before the damage there is no good part: the run fails.
void TAuOutput::ReportDamage() {
  if (!FInput) return;
  const std::string damage = FInput->Damage();
  if (damage.empty()) return;
  SetExceptionMessage(damage);
  // A position of 0 means nothing good was read, so the run counts as failed.
  if (FInput->Position() == 0) FRunFailed = true;
}

void TAuOutput::SetInput(TAuInput* AValue) {
  if (AValue == FInput) return;
  bool wasBusy = Busy;
  // A busy writer is stopped, moved to the new input and restarted.
  if (wasBusy) Stop(false);
  if (FInput) {
    std::lock_guard lock(FInput->FOutputsLock);
    auto& list = FInput->FOutputs;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FInput = AValue;
  if (FInput) {
    std::lock_guard lock(FInput->FOutputsLock);
    FInput->FOutputs.push_back(this);
  }
  // Without an input there is nothing to restart.
  if (wasBusy && FInput) Run();
}

// The input is being destroyed: it is already off its list of writers.
void TAuOutput::DropInput(TAuInput* AGone) {
  if (FInput != AGone) return;
  // Stop is skipped on the worker itself, where it would throw.
  if (Busy && !Thread->IsCurrent()) Stop(false);
  FInput = nullptr;
}

int TAuOutput::Progress() {
  TAuInput* input = FInput;
  if (!input) return 0;
  int64_t size = input->Size();
  if (size < 0) return -1;
  if (size == 0) return 0;
  // Example: Position 250 of size 1000 gives 25. A negative size gives -1 and a size of 0 gives 0.
  return static_cast<int>(std::nearbyint(double(input->Position()) / double(size) * 100.0));
}

TOutputStatus TAuOutput::Status() const {
  if (!Busy) return tosIdle;
  return Thread->Paused ? tosPaused : tosPlaying;
}

int TAuOutput::TimeElapsed() {
  TAuInput* input = FInput;
  if (!input) return 0;
  // Bytes per second of the input; elapsed time is the position divided by it, rounded to whole
  // seconds.
  uint64_t frameBytes = uint64_t(input->BitsPerSample() / 8) * input->Channels() * input->SampleRate();
  if (frameBytes == 0) return 0;
  return static_cast<int>(std::nearbyint(double(input->Position()) / double(frameBytes)));
}

void TAuOutput::SetDelay(int AValue) {
  // Values above 100 are ignored.
  if (AValue <= 100) Thread->Delay = AValue;
}

std::string TAuOutput::ExceptionMessage() const {
  std::lock_guard lock(FMessageLock);
  return FExceptionMessage;
}

void TAuOutput::SetExceptionMessage(const std::string& AMessage) {
  std::lock_guard lock(FMessageLock);
  FExceptionMessage = AMessage;
}

// ---------------------------------------------------------------------------------------
// Streamed and file outputs

void TAuStreamedOutput::SetStream(TAuStream* AValue) {
  FStream = AValue;
  FStreamAssigned = AValue != nullptr;
}

void TAuFileOut::SetFileName(const std::string& AValue) {
  FFileName = AValue;
  FWideFileName = AValue;
}

void TAuFileOut::SetWideFileName(const std::string& AValue) {
  FWideFileName = AValue;
  FFileName.clear();
}

// Whatever value is passed, the mode stays foRewrite.
void TAuFileOut::SetFileMode(TFileOutputMode /*Value*/) { FFileMode = foRewrite; }

void TAuFileOut::OpenTargetStream() {
  // The list of created files lets a failed run remove what it created.
  FCreatedFiles.clear();
  if (FStreamAssigned) return;
  const bool append = FFileMode == foAppend;
  std::error_code ec;
  // Only a regular file is ever removed again (never a device such as /dev/null).
  const auto before = std::filesystem::status(FWideFileName, ec);
  const bool existed = std::filesystem::exists(before);
  uint16_t mode = append ? uint16_t(FShareMode | fmOpenReadWrite) : uint16_t(FShareMode | fmCreate);
  FOwnedStream = std::make_unique<TAuFileStream>(FWideFileName, mode);
  FStream = FOwnedStream.get();
  // Only in rewrite mode, and only for a new path or a regular file, does the path go on the
  // removal list.
  if (!append && (!existed || std::filesystem::is_regular_file(before))) FCreatedFiles.push_back(FWideFileName);
}

void TAuFileOut::ReleaseTargetStream(bool AFailed) {
  // An assigned stream is not closed here.
  if (!FStreamAssigned) {
    FOwnedStream.reset();
    FStream = nullptr;
  }
  if (RunFailed() || AFailed) RemoveCreatedFiles();
  // A later run that fails before it opens its target must not remove this run's file.
  FCreatedFiles.clear();
}

void TAuFileOut::RemoveCreatedFiles() {
  for (const std::string& path : FCreatedFiles) {
    std::error_code ec;
    // Errors go to ec and are ignored; a path that is no longer a regular file is left alone.
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
  }
  FCreatedFiles.clear();
}
