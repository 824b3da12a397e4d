#include "audio_chain/ALOggLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <random>

#include "audio_chain/ALOggOperations.h"
#include "audio_chain/VorbisDLL.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"

namespace {

// The code of a refused write is the system's error number.
std::string WriteFailure(const std::string& AName, int ACode) {
  return ALWithSystemReason("Can't write file : " + AName + " .", ACode);
}

// The begin the writer queues for itself when enabled data finds no file: unlike a start
// from upstream it leaves the stream's packets (and its kept headers) alone.
class TQueuedBeginOperation : public TOWStartSampleRateOperation {
 public:
  TQueuedBeginOperation() : TOWStartSampleRateOperation(0) {}
};

std::int32_t RandomSerial() {
  static std::mutex lock;
  static std::mt19937 generator(
      static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::lock_guard guard(lock);
  return std::uniform_int_distribution<std::int32_t>(0, 999999)(generator);
}

}  // namespace

TALOggLogger::TALOggLogger(TComponent* AOwner)
    : TLockComponent(AOwner),
      FInputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                             const IOWNotifyOperation& AOperation) { return SinkDispatch(AOperation); }),
      FSerialSource(RandomSerial) {}

TALOggLogger::~TALOggLogger() {
  TSLMainThreadQueue::Instance().DropPending(this);
  FInputPin.Disconnect();
  std::lock_guard<ISLLock> guard(GetLock());
  SLRunGuarded("Ogg writer destruction", [this] { EndAudio(); });
}

void TALOggLogger::SetEnabled(bool AValue) {
  GuardedSet(FEnabled, AValue, [this] {
    if (FEnabled) FHeldFileName.reset();
  });
}

void TALOggLogger::Close() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FAudioStarted) FHeldFileName = FFileName;
  EndAudio();
}

void TALOggLogger::Flush() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FFileStream >= 0) ::fsync(FFileStream);
}

ogg_packet TALOggLogger::TKeptPacket::View() const {
  ogg_packet packet = Packet;
  packet.packet = const_cast<unsigned char*>(Data.data());
  return packet;
}

bool TALOggLogger::MayBegin() const { return !FHeldFileName || *FHeldFileName != FFileName; }

TOWNotifyResult TALOggLogger::SinkDispatch(const IOWNotifyOperation& AOperation) {
  try {
    bool inSync;
    {
      std::lock_guard<ISLLock> guard(GetLock());
      // Not between the stream's header packets: a file cut there would hold only part of
      // them, and no player opens it.
      const bool inHeaders = !FHeaders.empty() && FHeaders.size() < 3;
      if (FAudioStarted && FCurrentFileName != FFileName && !inHeaders) {
        FCurrentFileName = FFileName;
        FAudioSyncQueue.PushBack(std::make_shared<TSLInternalStopOperation>());
        FAudioSyncQueue.PushBack(
            std::make_shared<TALInternalStartWaveOperation>(FWaveFormat ? &*FWaveFormat : nullptr, FFileName));
      }
      FAudioSyncQueue.PushBack(AOperation);
      inSync = FInSyncMode;
    }
    if (inSync)
      MainThreadExecute(this, false, [this] { MainThreadDataProcess(); });
    else
      ProcessStreams(false);
  } catch (...) {
    // Not into the encoder's thread: raised on the user-interface thread (inline there).
    MainThreadExecute(this, false, [error = std::current_exception()] { std::rethrow_exception(error); });
  }
  return {};
}

void TALOggLogger::MainThreadDataProcess() { ProcessStreams(true); }

void TALOggLogger::ProcessStreams(bool AInSync) {
  std::exception_ptr first;
  bool restart = false;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    first = FAudioSyncQueue.DispatchAll(
        [&](const IOWNotifyOperation& AOperation) { IntAudioDispatch(AOperation, AInSync, restart); });
    FInSyncMode = false;
  }
  // Upstream without our lock: the encoder may be sending to us from another thread.
  if (restart) FInputPin.Notify(std::make_shared<TALOggRestartOperation>());
  if (first) std::rethrow_exception(first);
}

void TALOggLogger::IntAudioDispatch(const IOWNotifyOperation& AOperation, bool AInSync, bool& ARestart) {
  if (const auto* internal = AOperation->As<TALInternalStartWaveOperation>()) {
    if (internal->GetFileName() == FActiveFileName) return;
    FActiveFileName = internal->GetFileName();
    FWaveFormat = internal->GetWaveFormat();
    if (!FEnabled) return;
    FAudioSyncQueue.Clear();
    IntBeginAudio();
    FAwaitHeaders = true;
    ARestart = true;
  } else if (AOperation->Is<TQueuedBeginOperation>()) {
    IntBeginAudio();
  } else if (AOperation->Is<TOWStartSampleRateOperation>()) {
    ResetStream();
    FHeldFileName.reset();
    IntBeginAudio();
  } else if (AOperation->Is<TSLInternalStopOperation>()) {
    IntEndAudio();
  } else if (AOperation->Is<TOWStopOperation>()) {
    IntEndAudio();
    FWaveFormat.reset();
    ResetStream();
  } else if (AOperation->Is<TOWSuppliedBufferOperation>()) {
    if (FEnabled && !FAudioStarted && MayBegin()) {
      if (AInSync) {
        IntBeginAudio();
      } else {
        FInSyncMode = true;
        FAudioSyncQueue.PushBack(std::make_shared<TQueuedBeginOperation>());
        MainThreadExecute(this, false, [this] { MainThreadDataProcess(); });
      }
    }
    RenderAudio(AOperation);
  }
}

void TALOggLogger::ResetStream() {
  FAssembler.Reset();
  FHeaders.clear();
  FAwaitHeaders = false;
}

void TALOggLogger::IntBeginAudio() {
  if (!MayBegin()) return;
  try {
    BeginAudio();
  } catch (...) {
    FHeldFileName = FFileName;
    throw;
  }
  FAudioStarted = true;
}

void TALOggLogger::IntEndAudio() {
  if (!FAudioStarted) return;
  EndAudio();
}

void TALOggLogger::BeginAudio() {
  if (FStreamState != nullptr) EndAudio();
  FCurrentFileName = FFileName;
  FNumSamplesProcessed = 0;
  FAwaitHeaders = false;
  FPending.reset();
  if (!FFileName.empty()) {
    const int file = ::open(FFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
      const int why = errno;
      throw EFOpenError(ALWithSystemReason("Cannot create " + FFileName + ".", why));
    }
    FFileStream = file;
  }
  FWholeBytes = 0;
  FWriteFailed = false;
  FWriteFailedCode = 0;
  FStreamState = VorbisDLL::DLL_GetOggStreamStateStruct();
  VorbisDLL::ogg_stream_init(FStreamState, FSerialSource ? FSerialSource() : RandomSerial());
  FOggPage = VorbisDLL::DLL_Getogg_pageStruct();
}

void TALOggLogger::EndAudio() {
  FAudioStarted = false;
  FActiveFileName.clear();
  if (FStreamState == nullptr) return;
  std::exception_ptr failure;
  try {
    if (FPending) {
      // The file's last packet ends its stream.
      ogg_packet last = FPending->View();
      last.e_o_s = 1;
      VorbisDLL::ogg_stream_packetin(FStreamState, &last);
      FPending.reset();
    }
    while (VorbisDLL::ogg_stream_flush(FStreamState, FOggPage) != 0) WritePage(*FOggPage);
  } catch (...) {
    failure = std::current_exception();
  }
  if (FFileStream >= 0) {
    // A refused write may have left part of a page: the file ends with its last whole one.
    if (FWriteFailed) {
      const int cut = ::ftruncate(FFileStream, static_cast<off_t>(FWholeBytes));
      static_cast<void>(cut);  // a file that cannot be cut keeps its part page
    }
    ::close(FFileStream);
    // Refused before its first page: there is no take to keep.
    if (FWriteFailed && FWholeBytes == 0) ::unlink(FCurrentFileName.c_str());
  }
  FFileStream = -1;
  VorbisDLL::DLL_FreeStruct(FOggPage);
  VorbisDLL::DLL_FreeStruct(FStreamState);
  FOggPage = nullptr;
  FStreamState = nullptr;
  FPending.reset();
  if (failure && FWriteFailed) {
    // Refused while the file's last pages went out.
    const int code = FWriteFailedCode;
    FWriteFailed = false;
    FWriteFailedCode = 0;
    return SLReportError(FOnError, this, WriteFailure(FCurrentFileName, code), code);
  }
  if (failure) std::rethrow_exception(failure);
}

void TALOggLogger::RenderAudio(const IOWNotifyOperation& AOperation) {
  const auto* data = AOperation->As<TOWSuppliedBufferOperation>();
  const auto* block = data ? dynamic_cast<const ISLDataBuffer*>(data->GetValue().get()) : nullptr;
  if (block == nullptr) return;
  try {
    // Always walked, so the stream's headers are known whenever a file begins.
    FAssembler.Feed(block->ByteRead(), block->GetByteSize(), [this](ogg_packet& APacket) { OnPacket(APacket); });
  } catch (...) {
    // A failure while writing ends the file; it is reported once.
    FHeldFileName = FFileName;
    FAssembler.Reset();
    std::exception_ptr failure = std::current_exception();
    const bool writeFailed = FWriteFailed;
    const int code = FWriteFailedCode;
    const std::string name = FCurrentFileName;
    try {
      EndAudio();
    } catch (...) {
    }
    FWriteFailed = false;
    FWriteFailedCode = 0;
    if (writeFailed) return SLReportError(FOnError, this, WriteFailure(name, code), code);
    std::rethrow_exception(failure);
  }
}

void TALOggLogger::OnPacket(ogg_packet& APacket) {
  // Which header of the upstream stream this is (-1: audio).
  int header = -1;
  if (APacket.b_o_s) {
    FHeaders.clear();
    FAwaitHeaders = false;
  }
  if (APacket.b_o_s || (!FHeaders.empty() && FHeaders.size() < 3)) {
    TKeptPacket kept;
    kept.Packet = APacket;
    kept.Data.assign(APacket.packet, APacket.packet + std::max<long>(APacket.bytes, 0));
    FHeaders.push_back(std::move(kept));
    header = static_cast<int>(FHeaders.size()) - 1;
  }
  if (!FEnabled || !FAudioStarted || FStreamState == nullptr || FAwaitHeaders) return;
  if (header >= 0) {
    if (FNumSamplesProcessed == header) {
      PacketIn(APacket);
    } else if (header == 2 && FNumSamplesProcessed == 0) {
      for (const TKeptPacket& kept : FHeaders) PacketIn(kept.View());
    }
    return;
  }
  if (FNumSamplesProcessed == 0 && FHeaders.size() == 3) {
    for (const TKeptPacket& kept : FHeaders) PacketIn(kept.View());
  }
  if (FNumSamplesProcessed >= 3) PacketIn(APacket);
}

void TALOggLogger::PacketIn(const ogg_packet& APacket) {
  // One packet is held back, so the file's last one can be marked as the end of the stream.
  if (FPending) {
    ogg_packet pending = FPending->View();
    VorbisDLL::ogg_stream_packetin(FStreamState, &pending);
    if (FNumSamplesProcessed == 3) {
      // The last header ends its page: decoders take the first audio page's granule
      // position as the end of its own packets, and would cut the start otherwise.
      while (VorbisDLL::ogg_stream_flush(FStreamState, FOggPage) != 0) WritePage(*FOggPage);
    } else {
      while (VorbisDLL::ogg_stream_pageout(FStreamState, FOggPage) != 0) {
        WritePage(*FOggPage);
        if (VorbisDLL::ogg_page_eos(FOggPage) != 0) break;
      }
    }
  }
  TKeptPacket next;
  next.Packet = APacket;
  next.Data.assign(APacket.packet, APacket.packet + std::max<long>(APacket.bytes, 0));
  FPending = std::move(next);
  ++FNumSamplesProcessed;
}

void TALOggLogger::WritePage(const ogg_page& APage) {
  // After a refused write nothing more goes to the file: it is cut back to its whole pages.
  if (FFileStream < 0 || FWriteFailed) return;
  for (const auto& [bytes, size] : {std::pair{APage.header, APage.header_len}, std::pair{APage.body, APage.body_len}}) {
    long done = 0;
    while (done < size) {
      const ssize_t n = ::write(FFileStream, bytes + done, static_cast<std::size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int code = n < 0 ? errno : ENOSPC;
        FWriteFailed = true;
        FWriteFailedCode = code;
        throw ESLException(SLFormatError(WriteFailure(FCurrentFileName, code), code));
      }
      done += n;
    }
  }
  FWholeBytes += static_cast<std::uint64_t>(APage.header_len) + static_cast<std::uint64_t>(APage.body_len);
}
