#pragma once
// The audio input and output model of the file readers and writers.
//
// A READER derives from TAuFileIn (or TAuTaggedFileIn) and implements:
//   OpenFile()      take `std::lock_guard lock(OpenCS)`; return at once when FOpened > 0.
//                   OpenSourceStream() gives FStream (the assigned stream, or FWideFileName
//                   opened for reading); read the header; set FValid, FChan, FBPS (8, 16,
//                   24 or 32), FSR, FSize (bytes of output PCM, -1 when unknown) and
//                   FSeekable when not seekable; ++FOpened. Raise EAuException, or leave
//                   FValid false, for a source it cannot read.
//   CloseFile()     under OpenCS; when FOpened > 0: release the decoder,
//                   ReleaseSourceStream(), FOpened = 0. Closing a closed reader does nothing.
//   GetDataInternal(Buffer, Bytes)   called under DataCS with Bytes = the most wanted; when
//                   BufEnd < BufStart refill the reader's own buffer; return a pointer into
//                   it and the bytes delivered (whole frames, never more than asked; 0 at
//                   the end). The pointer stays valid until the next call.
//   SeekInternal(SampleNum)          reposition so that the next frame delivered is
//                   SampleNum (from the start of the file, may be rounded to what was
//                   reached); empty the buffer (BufStart = 1, BufEnd = 0); return success.
// A reader's destructor begins with BeforeDestruction(): it stops (waiting) every writer
// still reading the reader and calls CloseFile(), which the bases' destructors cannot.
// Callers: set FileName (or Stream); Valid / TotalTime / the format getters open the file;
// Init; GetData until it delivers 0 bytes; Flush. Reset ends a use in any state.
//
// A WRITER derives from TAuFileOut (or TAuTaggedFileOut) and implements, all three called
// on the writer's worker thread:
//   Prepare()       without an assigned stream require a file name (raise EAuException
//                   otherwise); OpenTargetStream() creates (or, for foAppend, opens) the
//                   file; FInput->Init(); write the header. Any exception fails the run.
//   DoOutput(Abort) when CanOutput is false do nothing; with Abort return false; else read
//                   one portion from FInput, encode and write it; return false once the
//                   input is exhausted and everything is written.
//   Done()          complete the file, ReleaseTargetStream(), FInput->Flush(). Called
//                   exactly once per run, also after a failure or a stop (FStopped tells).
// A writer's destructor calls Stop(false) first (the base's own call comes too late: the
// writer's members are gone by then).
// The application: set Input and FileName, Run (returns at once), OnProgress (Progress in
// whole percent, -1 when the input's size is unknown), OnDone on the UI thread once per
// run, also after a failure (ExceptionMessage keeps why). Stop(true) ends the run and its
// OnDone follows; Stop(false) waits until the worker is idle and no OnDone (nor progress)
// of the runs it stopped follows. Events reach the UI thread through TAuMainThread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/ACS_Exception.h"
#include "audio_files/ACS_Library.h"
#include "audio_files/ACS_MainThread.h"
#include "audio_files/ACS_Stream.h"
#include "audio_files/ACS_Tags.h"

class TAuOutput;

// ---------------------------------------------------------------------------------------
// Input

class TAuInput {
 public:
  TAuInput();
  virtual ~TAuInput();
  TAuInput(const TAuInput&) = delete;
  TAuInput& operator=(const TAuInput&) = delete;

  virtual uint32_t GetBPS() = 0;
  virtual uint32_t GetCh() = 0;
  virtual uint32_t GetSR() = 0;
  virtual uint32_t GetTotalTime() { return 0; }
  virtual int64_t GetTotalSamples() { return 0; }
  virtual void SetRequestFloat(bool AValue) { FFloatRequested = AValue; }
  virtual void GetData(uint8_t*& ABuffer, uint32_t& ABytes);
  virtual void Reset();
  virtual void _Pause() {}
  virtual void _Resume() {}
  virtual void _Jump(int32_t AOffs) { (void)AOffs; }

  uint32_t BitsPerSample() { return GetBPS(); }
  uint32_t Channels() { return GetCh(); }
  uint32_t SampleRate() { return GetSR(); }
  uint32_t TotalTime() { return GetTotalTime(); }
  int64_t TotalSamples() { return GetTotalSamples(); }
  int64_t Size() const { return FSize; }
  int64_t Position() const { return FPosition; }
  bool IsBusy() const { return Busy; }
  bool Seekable() const { return FSeekable; }
  bool RequestFloat() const { return FFloatRequested; }
  // Why the data ended before its announced end (a damaged source), '' when it did not;
  // kept from the end of the data until the next Init.
  std::string Damage() const;

  void Init();
  void Flush();
  uint32_t CopyData(void* ABuffer, int32_t ABufferSize);
  uint32_t FillBuffer(void* ABuffer, uint32_t ABufferSize, bool& AEof);
  uint32_t FillBufferUnprotected(void* ABuffer, uint32_t ABufferSize, bool& AEof);
  void _Lock() { DataCS.lock(); }
  void _Unlock() { DataCS.unlock(); }

 protected:
  virtual void InitInternal() = 0;
  virtual void FlushInternal() = 0;
  virtual void GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) = 0;
  // Stops, with waiting, the writers whose input this is, and leaves them without one.
  void DetachWriters();
  // A reader that ends its data early at damage in its source says why; the good part
  // delivered before stays, and the writer reports the text when the run ends.
  void SetDamage(const std::string& AWhy);

  std::atomic<int64_t> FPosition{0};
  std::atomic<int64_t> FSize{0};
  uint16_t FSampleSize = 0;
  std::atomic<bool> FSeekable{true};
  std::atomic<bool> Busy{false};
  uint32_t BufStart = 1;
  uint32_t BufEnd = 0;
  // Guards the flow of data: Init, GetData, Flush, Reset and seeking run under it, and so
  // does everything they touch (BufStart, BufEnd, _EndOfStream, the decoder's read state).
  // Recursive, as a reader's GetDataInternal may seek. Taken before OpenCS, never after.
  std::recursive_mutex DataCS;
  bool _EndOfStream = false;
  bool FFloatRequested = false;

 private:
  friend class TAuOutput;
  std::mutex FOutputsLock;
  std::vector<TAuOutput*> FOutputs;  // writers whose Input this is
  mutable std::mutex FDamageLock;
  std::string FDamage;
};

class TAuStreamedInput : public TAuInput {
 public:
  TAuStream* Stream() const { return FStream; }
  virtual void SetStream(TAuStream* AValue);
  int64_t StartSample() const { return FStartSample; }
  void SetStartSample(int64_t AValue);
  int64_t EndSample() const { return FEndSample; }
  void SetEndSample(int64_t AValue);
  bool Loop() const { return FLoop; }
  void SetLoop(bool AValue) { FLoop = AValue; }

  void GetData(uint8_t*& ABuffer, uint32_t& ABytes) override;
  bool Seek(int64_t ASampleNum);

 protected:
  virtual bool SeekInternal(int64_t& ASampleNum) = 0;

  TAuStream* FStream = nullptr;
  bool FStreamAssigned = false;
  std::atomic<int64_t> FStartSample{0};
  std::atomic<int64_t> FEndSample{-1};
  std::atomic<bool> FLoop{false};
  std::atomic<int64_t> FTotalSamples{0};
  bool FRestartPending = false;  // a looping pass ended with data; the next call starts over

 private:
  void Restart();
  void Count(uint32_t& ABytes);
};

class TAuFileIn : public TAuStreamedInput {
 public:
  uint32_t GetBPS() override;
  uint32_t GetCh() override;
  uint32_t GetSR() override;
  uint32_t GetTotalTime() override;
  int64_t GetTotalSamples() override;
  void Reset() override;
  void _Jump(int32_t AOffs) override;
  void SetStream(TAuStream* AValue) override;

  std::string FileName();
  void SetFileName(const std::string& AName);
  std::string WideFileName();
  void SetWideFileName(const std::string& AName);
  bool Valid();
  bool SetStartTime(uint32_t AMinutes, uint32_t ASeconds);
  bool SetEndTime(uint32_t AMinutes, uint32_t ASeconds);

 protected:
  virtual void OpenFile() = 0;
  virtual void CloseFile() = 0;
  // What Init raises for a file the reader found not valid (FValid false).
  virtual std::string InvalidReason() const { return "Not a valid audio file"; }
  void InitInternal() override;
  void FlushInternal() override;
  void BeforeDestruction();

  // For OpenFile, once FSize is known: the frames of this file, which a seek before Init is
  // held to (0 while the length is not known).
  void CountFrames();
  // For OpenFile, first, in a reader that may end it without a file and without raising:
  // no format or length of the previous file stays.
  void ForgetFormat();
  // For OpenFile and CloseFile: the assigned stream or a file stream the reader owns.
  void OpenSourceStream();
  void ReleaseSourceStream();

  // Guards opening and closing and what they set: the file names, the source stream,
  // FOpened, FValid and the format fields below. Recursive, as getters that hold it open the
  // file. Taken after DataCS when both are needed.
  std::recursive_mutex OpenCS;
  std::string FFileName;
  std::string FWideFileName;
  std::atomic<int> FOpened{0};
  bool FValid = false;
  uint32_t FBPS = 0;
  uint32_t FSR = 0;
  uint32_t FChan = 0;
  uint32_t FTime = 0;

 private:
  uint32_t WhenOpen(const uint32_t& AField);  // the field, once the file is open
  void CloseUnlessBusy();
  void StartRange();
  void SkipFrames(int64_t AFrames);
  int64_t FrameOf(uint32_t AMinutes, uint32_t ASeconds, bool& AOk);
  std::unique_ptr<TAuStream> FOwnedStream;
};

// A reader whose files carry tags; it fills FCommonTags (and the format's own container)
// while it opens a file.
class TAuTaggedFileIn : public TAuFileIn {
 public:
  const TCommonTags& CommonTags() const { return FCommonTags; }

 protected:
  // For OpenFile, first: a file that fails to open has no tags, not the previous file's.
  void ClearTags() {
    FId3v1Tags.Clear();
    FId3v2Tags.Clear();
    FAPEv2Tags.Clear();
    FCommonTags.Clear();
  }
  TId3v1Tags FId3v1Tags;
  TId3v2Tags FId3v2Tags;
  TAPEv2Tags FAPEv2Tags;
  TCommonTags FCommonTags;
};

// ---------------------------------------------------------------------------------------
// Utilities of the readers

std::string GetLeftOf(char ADelim, const std::string& AS);
std::string GetRightOf(char ADelim, const std::string& AS);
// In place: InSize div 8 doubles (or InSize div 4 floats) become 32-bit integers packed
// from the start of the buffer; NaN becomes 0.
void ConvertIEEEFloatTo32(void* ABuffer, int32_t AInSize);
void ConvertShortIEEEFloatTo32(void* ABuffer, int32_t AInSize);

struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
};
bool GUIDSEqual(const TGUID& AG1, const TGUID& AG2);

// ---------------------------------------------------------------------------------------
// Output

enum TOutputStatus { tosPlaying, tosPaused, tosIdle };
enum TFileOutputMode { foRewrite, foAppend };
enum TEventType { etOnProgress, etOnDone, etGeneric, etNonGUI };

using TOutputDoneEvent = std::function<void(TAuOutput* ASender)>;
using TOutputProgressEvent = std::function<void(TAuOutput* ASender)>;
using TThreadExceptionEvent = std::function<void(TAuOutput* ASender)>;
using TGenericEvent = std::function<void(TAuOutput* ASender)>;

// What event records point at; it outlives its output, so a late record finds it gone.
struct TAuEventTarget {
  std::atomic<TAuOutput*> Output{nullptr};
  std::atomic<uint64_t> Silenced{0};  // records of runs up to this one are dropped
  void Silence(uint64_t ARun);
  void Deliver(TEventType AType, uint64_t ARun, const TGenericEvent& AHandler);
};

struct TEventRecord {
  TEventType _type;
  std::shared_ptr<TAuEventTarget> Sender;
  uint64_t Run;
  TGenericEvent Handler;  // etNonGUI only
};

// The one event thread of every writer: hands records to the UI thread in posting order.
class TEventHandler {
 public:
  TEventHandler();
  ~TEventHandler();
  TEventHandler(const TEventHandler&) = delete;
  TEventHandler& operator=(const TEventHandler&) = delete;

  void PostOnProgress(std::shared_ptr<TAuEventTarget> ASender, uint64_t ARun);
  void PostOnDone(std::shared_ptr<TAuEventTarget> ASender, uint64_t ARun);
  void PostGenericEvent(std::shared_ptr<TAuEventTarget> ASender, uint64_t ARun);
  // Runs Handler on the event thread itself, ahead of the queued records.
  void PostNonGuiEvent(std::shared_ptr<TAuEventTarget> ASender, uint64_t ARun, TGenericEvent AHandler);

 private:
  void Post(TEventRecord ARecord, bool AFront);
  void Execute();

  std::mutex CS;
  std::condition_variable _Evt;
  std::deque<TEventRecord> Events;
  bool FTerminated = false;
  std::thread FThread;
};

void CreateEventHandler();
void ReleaseEventHandler();
TEventHandler* EventHandler();  // null while no writer exists
int EventHandlerUsers();        // writers sharing it

class TAuThread {
 public:
  explicit TAuThread(TAuOutput* AParent);
  ~TAuThread();  // ends and joins the worker
  TAuThread(const TAuThread&) = delete;
  TAuThread& operator=(const TAuThread&) = delete;
  bool IsCurrent() const { return std::this_thread::get_id() == FThread.get_id(); }

  TAuOutput* const Parent;
  // Requests from the UI thread (Stop, SetPause, Delay) and the worker's answers (Stopped,
  // Paused, Sleeping). Atomic, so the worker polls them between DoOutput calls without a
  // lock; every change that some thread waits for is made under FLock and followed by
  // FWake.notify_all(), so a waiter that tests under FLock never misses it.
  std::atomic<bool> Stopped{false};   // finished a run, going to sleep
  std::atomic<bool> Stop{false};      // stop request
  std::atomic<bool> SetPause{false};  // pause request
  std::atomic<bool> Paused{false};
  std::atomic<int> Delay{0};
  std::atomic<bool> Sleeping{false};

 private:
  friend class TAuOutput;
  void Terminate();  // ends and joins the worker; safe to call twice
  void Execute();
  void PauseHere();
  void Rest(int AMs);

  // Guards the run handshake (FRunRequested, FResume, FTerminated) and is FWake's mutex; the
  // owner's Busy and run counters change under it too. Never held across DoOutput or events.
  std::mutex FLock;
  std::condition_variable FWake;
  bool FRunRequested = false;
  bool FResume = false;
  bool FTerminated = false;
  std::thread FThread;
};

class TAuOutput {
 public:
  TAuOutput();
  virtual ~TAuOutput();
  TAuOutput(const TAuOutput&) = delete;
  TAuOutput& operator=(const TAuOutput&) = delete;

  void Run();
  void Stop(bool AAsync = true);
  void Abort() { Stop(false); }
  void Pause();
  void Resume();
  void BlockingRun();

  TAuInput* Input() const { return FInput; }
  virtual void SetInput(TAuInput* AValue);
  int Progress();
  TOutputStatus Status() const;
  int TimeElapsed();
  int GetDelay() const { return Thread->Delay; }
  void SetDelay(int AValue);
  std::string ExceptionMessage() const;
  bool IsBusy() const { return Busy; }
  // How long Pause waits for the worker to reach its pause point (5000 ms).
  void SetPauseTimeout(std::chrono::milliseconds AValue) { FPauseTimeout = AValue; }

  // Set these before the first Run.
  TOutputDoneEvent OnDone;
  TOutputDoneEvent OnSyncDone;  // on the worker thread, right after Done
  TOutputProgressEvent OnProgress;
  TThreadExceptionEvent OnThreadException;

 protected:
  virtual bool DoOutput(bool AAbort) = 0;
  virtual void Done() = 0;
  virtual void Prepare() = 0;

  // The run is ending on a failure (an exception of Prepare or DoOutput); Done sees it.
  bool RunFailed() const { return FRunFailed; }
  // Keeps why the run ends; a writer whose library reports a failure from another thread
  // leaves it here before it stops the run.
  void SetExceptionMessage(const std::string& AMessage);

  std::atomic<bool> FStopped{false};
  std::atomic<bool> CanOutput{false};
  int CurProgr = 0;
  TAuInput* FInput = nullptr;

 private:
  friend class TAuThread;
  friend class TAuInput;
  void WorkerRun(uint64_t ARunId);
  void ReportDamage();
  void DropInput(TAuInput* AGone);

  mutable std::mutex FMessageLock;
  std::string FExceptionMessage;
  std::atomic<bool> Busy{false};
  std::mutex RunCS;
  std::shared_ptr<TAuEventTarget> FTarget;
  uint64_t FRunId = 0;  // under Thread->FLock
  std::atomic<uint64_t> FFinishedRun{0};
  std::atomic<bool> FRunFailed{false};
  std::chrono::milliseconds FPauseTimeout{5000};
  std::unique_ptr<TAuThread> Thread;
};

class TAuStreamedOutput : public TAuOutput {
 public:
  TAuStream* Stream() const { return FStream; }
  void SetStream(TAuStream* AValue);

 protected:
  TAuStream* FStream = nullptr;
  bool FStreamAssigned = false;
};

class TAuFileOut : public TAuStreamedOutput {
 public:
  std::string FileName() const { return FFileName; }
  void SetFileName(const std::string& AValue);
  std::string WideFileName() const { return FWideFileName; }
  void SetWideFileName(const std::string& AValue);
  TFileOutputMode FileMode() const { return FFileMode; }
  virtual void SetFileMode(TFileOutputMode AValue);
  uint16_t ShareMode() const { return FShareMode; }
  void SetShareMode(uint16_t AValue) { FShareMode = AValue; }

 protected:
  // For Prepare and Done: unless a stream is assigned, create (or open for appending)
  // FWideFileName and own it; release it again. A file this run created is deleted by the
  // release of a failed run (RunFailed, or AFailed: Done could not complete the file), so no
  // empty or partial file stays behind.
  void OpenTargetStream();
  void ReleaseTargetStream(bool AFailed = false);
  // Another file of this run (a correction file) that a failed run leaves nowhere.
  void CreatedBesideTarget(const std::string& APath) { FCreatedFiles.push_back(APath); }

  std::string FFileName;
  std::string FWideFileName;
  TFileOutputMode FFileMode = foRewrite;
  int32_t FAccessMask = 0;
  uint16_t FShareMode = 0;

 private:
  void RemoveCreatedFiles();
  std::unique_ptr<TAuStream> FOwnedStream;
  std::vector<std::string> FCreatedFiles;  // made by this run
};

// A writer that writes tags; the setters copy the given container.
class TAuTaggedFileOut : public TAuFileOut {
 public:
  const TId3v1Tags& Id3v1Tags() const { return FId3v1Tags; }
  void SetId3v1Tags(const TId3v1Tags& AValue) { FId3v1Tags.Assign(AValue); }
  const TId3v2Tags& Id3v2Tags() const { return FId3v2Tags; }
  void SetId3v2Tags(const TId3v2Tags& AValue) { FId3v2Tags.Assign(AValue); }
  const TAPEv2Tags& APEv2Tags() const { return FAPEv2Tags; }
  void SetAPEv2Tags(const TAPEv2Tags& AValue) { FAPEv2Tags.Assign(AValue); }

 protected:
  TId3v1Tags FId3v1Tags;
  TId3v2Tags FId3v2Tags;
  TAPEv2Tags FAPEv2Tags;
};
