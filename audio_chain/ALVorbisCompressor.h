// The Vorbis encoder: encodes the PCM stream it receives with libvorbis in variable-bit-rate
// mode and sends each packet downstream as an Ogg packet block, after a start with sample
// rate 0 and the three header packets. While disabled it still passes each start on.
//
// A stop ends the stream properly: the audio still inside the encoder is sent, the last
// packet carrying the end-of-stream flag, and then the stop. A restart requested by the Ogg
// writer (a new file) starts the encoder again with the same format, so the new file gets
// header packets of its own; packets of the old stream still pending are dropped, and audio
// goes on being encoded. A VBR setup that libvorbis refuses raises ESLException
// "Can't set up the Vorbis encoder. - <code> - <hex>" on the user-interface thread; errors
// while encoding end the encoder silently.
//
// Comment texts are expanded: %% a percent sign, %B the valid bits, %C the channels, %Q the
// quality (C locale, e.g. 0.1), %R the sample rate; % and any other character vanish.
//
// Locks: queued messages are handled under the input lock, the encoder is set up and torn
// down under the component lock and fed under the output lock. A restart re-enters the
// encoder from inside its own packet send (on the same thread), which these recursive locks
// allow; with Threading.Enabled the output side would run on the worker, so the restart
// would take the input lock there after the output lock: keep threading off.
#pragma once

#include <vorbis/codec.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "audio_chain/ALBasicCompressor.h"
#include "audio_chain/ALWaveFormat.h"
#include "platform/pack/SLOperationList.h"

struct TALOggCommentItem {
  std::string Name;
  std::string Text;
  friend bool operator==(const TALOggCommentItem&, const TALOggCommentItem&) = default;
};

class TALOggCommentItems {
 public:
  // A new item named "Comment" followed by the number of items including itself.
  TALOggCommentItem& Add();
  std::size_t Count() const { return FItems.size(); }
  TALOggCommentItem& operator[](std::size_t AIndex) { return FItems.at(AIndex); }
  const TALOggCommentItem& operator[](std::size_t AIndex) const { return FItems.at(AIndex); }
  const std::vector<TALOggCommentItem>& Items() const { return FItems; }
  friend bool operator==(const TALOggCommentItems&, const TALOggCommentItems&) = default;

 private:
  std::vector<TALOggCommentItem> FItems;
};

class TALVorbisCompressor : public TALBasicAudioCompressor {
 public:
  explicit TALVorbisCompressor(TComponent* AOwner = nullptr);
  ~TALVorbisCompressor() override;

  double GetQuality() const { return LockedRead(FQuality); }
  void SetQuality(double AValue) { GuardedSet(FQuality, AValue); }
  TALOggCommentItems GetComments() const { return LockedRead(FComments); }
  void SetComments(const TALOggCommentItems& AValue) { GuardedSet(FComments, AValue); }

  // The text as it goes into the stream for AFormat at AQuality.
  static std::string PopulateComent(const std::string& AText, const TALWaveFormatExtensible& AFormat, double AQuality);
  // For tests and diagnostics.
  bool HasEncoder() const;

 protected:
  TOWNotifyResult SinkDispatch(const IOWNotifyOperation& AOperation) override;
  TOWNotifyResult SourceDispatch(const IOWNotifyOperation& AOperation) override;
  void IntSingleBufferOperation(const std::shared_ptr<IALAudioBuffer>& ABuffer) override;
  void StreamStop() override;

 private:
  void MainThreadDataProcess();
  void ProcessStreams(bool AInSync);
  void IntAudioDispatch(const IOWNotifyOperation& AOperation, bool AInSync);
  void AudioStreamStart(const TALWaveFormatExtensible* AFormat);
  // Ends the encoder; with ADrain the audio it holds goes out first, ending the stream.
  void EndStream(bool ADrain);
  void TearDown();
  void RenderAudio(const IALAudioBuffer& ABuffer);
  // Sends the packets the encoder has ready; false when a restart replaced it meanwhile.
  bool FlushPackets();
  void SendOggPacket(const ogg_packet& APacket);
  void RethrowSendFailure();

  double FQuality = 0.1;
  vorbis_dsp_state* FDSPState = nullptr;  // component lock; fed under the output lock
  vorbis_block* FBlock = nullptr;
  std::unique_ptr<vorbis_info> FInfo;
  TALWaveFormatExtensible FFormat{};
  TALOggCommentItems FComments;
  bool FInSyncMode = false;  // input lock
  bool FStarted = false;     // input lock
  TSLOperationList FAudioSyncQueue;
  std::uint64_t FGeneration = 0;    // counts encoders torn down
  std::exception_ptr FSendFailure;  // output lock
};
