// The Ogg writer: writes the Ogg packet blocks it receives into an Ogg file through libogg's
// stream state, page by page, flushing the rest when the file ends. A file is begun at each
// start of stream (even while disabled; an empty FileName makes pages that go nowhere), or
// by enabled data when none is; each file is one logical stream with a pseudo-random serial
// number. A new FileName during a stream switches files at the next message and asks the
// encoder upstream to restart, so the new file begins with header packets of its own. A new
// FileName between a stream's header packets waits for the last of them.
//
// Every file is a whole stream: the writer keeps the stream's three header packets, so a
// file begun after them (enabled late) still starts with them; after a switch, packets of
// the old stream are dropped until the new headers come; the last header ends its page, so
// audio begins on a page of its own; and the last packet of a file carries the end-of-stream
// flag, so its last page does too.
//
// A file that cannot be created raises EFOpenError "Cannot create <name>." (with the system's
// reason: "Cannot create <name>. (Read-only file system)") once, on the
// user-interface thread (inline when that thread delivered the message), and that name is
// not tried again until a new stream starts, the name changes or the writer is enabled
// again; Close while data still arrives likewise keeps the closed file. A write the disk
// refuses ends the file and raises ESLException "Can't write file : <name> . (<reason>) -
// <errno> - <hex>" the same way, unless an OnError handler marks it handled; the file then ends at its
// last whole page.
//
// Locks: everything runs under the component lock; the restart request goes upstream after
// it is released, so an encoder sending on another thread cannot deadlock with it.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_chain/ALCommonLogger.h"
#include "audio_chain/ALOggPacket.h"
#include "audio_chain/ALStreamOperations.h"
#include "audio_chain/ALWaveFormat.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLOperationList.h"
#include "platform/pack/SLStreamPins.h"

// A file switch: a start of stream naming the new file.
class TALInternalStartWaveOperation : public TOWStartWaveOperation {
 public:
  TALInternalStartWaveOperation(const TALWaveFormatExtensible* AFormat, std::string AFileName)
      : TOWStartWaveOperation(AFormat, false), FFileName(std::move(AFileName)) {}
  const std::string& GetFileName() const { return FFileName; }

 private:
  const std::string FFileName;
};

class TALOggLogger : public TLockComponent {
 public:
  using TSerialSource = std::function<std::int32_t()>;

  explicit TALOggLogger(TComponent* AOwner = nullptr);
  ~TALOggLogger() override;

  TSLOWBinarySinkPin& GetInputPin() { return FInputPin; }
  bool GetEnabled() const { return LockedRead(FEnabled); }
  void SetEnabled(bool AValue);
  std::string GetFileName() const { return LockedRead(FFileName); }
  void SetFileName(const std::string& AValue) { GuardedSet(FFileName, AValue); }
  // Completes the file: final pages, file closed.
  void Close();
  // The file's buffers to the disk.
  void Flush();
  // Serial numbers of the files begun from now on (default: pseudo-random, 0 .. 999999).
  void SetSerialSource(TSerialSource ASource) { SLLockedStore(GetLock(), FSerialSource, std::move(ASource)); }

  // A write the disk refuses goes here (text "Can't write file : <name> .", the system's error
  // number); unless the handler marks it handled it raises ESLException as described above.
  void SetOnError(TSLErrorEvent AValue) { SLLockedStore(GetLock(), FOnError, std::move(AValue)); }

  // For tests and diagnostics.
  bool IsStarted() const { return LockedRead(FAudioStarted); }

 private:
  struct TKeptPacket {
    ogg_packet Packet{};  // its data pointer is not kept: use View
    std::vector<std::uint8_t> Data;
    ogg_packet View() const;
  };

  TOWNotifyResult SinkDispatch(const IOWNotifyOperation& AOperation);
  void MainThreadDataProcess();
  void ProcessStreams(bool AInSync);
  void IntAudioDispatch(const IOWNotifyOperation& AOperation, bool AInSync, bool& ARestart);
  void IntBeginAudio();
  void IntEndAudio();
  void BeginAudio();
  void EndAudio();
  void RenderAudio(const IOWNotifyOperation& AOperation);
  void OnPacket(ogg_packet& APacket);
  void PacketIn(const ogg_packet& APacket);
  void WritePage(const ogg_page& APage);
  void ResetStream();
  bool MayBegin() const;

  TSLOWBinarySinkPin FInputPin;
  ogg_stream_state* FStreamState = nullptr;
  ogg_page* FOggPage = nullptr;
  int FFileStream = -1;
  bool FEnabled = true;
  std::string FFileName;
  bool FInSyncMode = false;
  TSLOperationList FAudioSyncQueue;
  std::string FCurrentFileName;
  std::string FActiveFileName;
  bool FAudioStarted = false;
  std::int32_t FNumSamplesProcessed = 0;  // packets in the current file
  TALOggPacketAssembler FAssembler;
  std::optional<TALWaveFormatExtensible> FWaveFormat;
  std::vector<TKeptPacket> FHeaders;    // the upstream stream's header packets
  bool FAwaitHeaders = false;           // a switch asked for new headers
  std::optional<TKeptPacket> FPending;  // the last packet, sent on with the next one
  std::optional<std::string> FHeldFileName;
  TSerialSource FSerialSource;
  TSLErrorEvent FOnError;
  std::uint64_t FWholeBytes = 0;  // the file's bytes up to the end of its last whole page
  bool FWriteFailed = false;
  int FWriteFailedCode = 0;
};
