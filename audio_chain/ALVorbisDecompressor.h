#pragma once
// The Vorbis decoder: turns the Ogg reader's packet blocks into fixed-size audio buffers in
// the format of its AudioFormat.
//
// It claims the reader's pump request and paces the stream itself: from the stream's start a
// clock ticks once per output buffer (BufferSize x 10^7 / SampleRate in 100 ns units, on
// absolute deadlines) and each tick asks the reader for a packet on the pump thread; every
// packet that does not complete a buffer, headers included, asks for the next (an empty block,
// the reader's end of data or its answer while paused, waits for the next tick). Blocks are
// decoded on the worker (Threading.Enabled) or inline, under the output lock. Decoded channels
// are placed by speaker and resampled to the output rate (ALPcmConverter.h). At the end of a
// stream (an end stop) the last, partly filled buffer is sent too, with what the resampler
// still held.
//
// A stop never waits for the worker while holding locks the worker may need. A plain stop,
// or an end stop while paused (when nothing downstream may be consuming), drops what is not
// yet decoded and passes the stop on first, which releases a worker waiting on a full queue
// downstream; the worker is then joined.

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_chain/ALAudioFormat.h"
#include "audio_chain/ALBasicDecompressor.h"
#include "audio_chain/ALOggPacket.h"
#include "audio_chain/ALPcmConverter.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALWaveFormat.h"
#include "platform/pack/LPMasterPumping.h"
#include "platform/pack/SLClock.h"
#include "platform/pack/SLThreads.h"

class TALVorbisDecompressor : public TALBasicAudioDecompressor {
 public:
  explicit TALVorbisDecompressor(TComponent* AOwner = nullptr);
  ~TALVorbisDecompressor() override;

  TALAudioFormat& GetAudioFormat() { return FAudioFormat; }
  void SetAudioFormat(const TALAudioFormat& AValue) { FAudioFormat.Assign(AValue); }
  TLPDefaultEnabledMasterPumping& GetMasterPumping() { return FMasterPumping; }
  void SetMasterPumping(const TLPMasterPumping& AValue) { FMasterPumping.Assign(AValue); }
  // The time source of the decoder's clock (the process's 1 ms timer by default).
  void SetTickSource(TSLTickSource& ASource);

  // Of the decoded stream.
  std::uint32_t GetChannelCount() const;
  std::uint32_t GetSampleRate() const;
  // Audio sent since the stream start, 100 ns units.
  std::int64_t GetCurrentTime() const;
  std::string GetVendor() const;
  int GetCommentCount() const;
  // The Index-th user comment; "" outside 0..CommentCount - 1.
  std::string GetComments(int AIndex) const;
  bool GetIsPump() const { return FIsPump; }
  // Interval of the clock, 100 ns units (0 before the first stream starts).
  std::int64_t GetClockInterval() const;

  // Waits until the pump thread and the worker have nothing left to do (tests and shutdown).
  void WaitIdle();

 protected:
  TOWNotifyResult SinkDispatch(TOWBasicPin* ASender, TOWDataTypeID ADataTypeID, TOWNotifyState AState,
                               const IOWNotifyOperation& AOperation) override;
  TOWNotifyResult IntSingleOperation(const IOWNotifyOperation& AOperation) override;

 private:
  void AudioStreamStart();
  // AKeepTail: decode what is queued and send the last buffer; otherwise drop it.
  void EndStream(bool AKeepTail);
  void TearDown();
  void RenderAudio(const std::uint8_t* AData, std::size_t ASize);
  void ProcessHeader(ogg_packet& APacket);
  bool ProcessSample(ogg_packet& APacket);
  bool AppendConverted(std::uint32_t AFrames);
  void SendData(const std::shared_ptr<TALAudioBuffer>& ABuffer);
  void NewFinalBuffer();
  void PumpEvent();
  void PostPumpEvent();
  void IntPump();
  void ReleaseClock();

  TALAudioFormat FAudioFormat;
  TALWaveFormatExtensible FOutputFormat{};  // AudioFormat as the stream started with it
  std::uint32_t FOutputBufferSize = 0;
  tWAVEFORMATEX FVorbisWaveFormat{};
  bool FFirstBuffer = false;
  std::int32_t FLastBufferSize = 0;
  std::int64_t FFrameDelay = 0;  // ms
  std::int64_t FClockInterval = 0;
  vorbis_info FInfo{};
  vorbis_dsp_state FDSPState{};
  vorbis_block FBlock{};
  vorbis_comment Fvc{};
  bool FInfoReady = false;
  bool FSynthesisReady = false;
  unsigned FHeadersAccepted = 0;  // bit per header type seen: identification, comment, setup
  std::int32_t FVorbisChannelCount = 0;
  std::int32_t FVorbisBlockAlign = 0;
  std::int32_t FNumSamplesProcessed = 0;
  TALOggPacketAssembler FAssembler;
  TALPcmConverter FConverter;
  std::uint32_t FConvertPiece = 0;     // decoded frames converted at a time
  std::vector<const float*> FPieceIn;  // the channels of the piece being converted
  std::atomic<bool> FIsPump{false};
  TSLTickSource* FTickSource;
  std::unique_ptr<TSLClockGen> FClockGen;
  std::shared_ptr<TALAudioBuffer> FFinalBuffer;
  std::uint32_t FFinalBufferFilledSize = 0;
  std::int64_t FCurrentTime = 0;
  std::atomic<bool> FPaused{false};
  // Set by a stop that drops the rest of the stream: nothing more leaves the decoder.
  std::atomic<bool> FDiscard{false};
  // Pump events and blocks decoded so far, for WaitIdle.
  std::atomic<std::uint64_t> FJobsBegun{0};
  TLPDefaultEnabledMasterPumping FMasterPumping;
  // Last member: its jobs use the others.
  std::unique_ptr<TProcessingThread> FPumpNotifyThread;
};
