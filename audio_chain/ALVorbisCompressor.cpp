/*
 * Encodes a PCM stream to Vorbis packets through VorbisDLL and sends them out as Ogg packet
 * blocks. Each upstream message is pushed into FAudioSyncQueue and drained by ProcessStreams under
 * the input lock. The drain runs on the sender's thread, or on the main thread in sync mode, and
 * IntAudioDispatch then starts, stops, encodes or restarts. FGeneration counts teardowns, so
 * packet loops stop when sending a packet gets the encoder replaced. Writer failures wait in
 * FSendFailure and are rethrown after the encoder's own work.
 */
#include "audio_chain/ALVorbisCompressor.h"

#include <cctype>
#include <charconv>
#include <exception>

#include "audio_chain/ALOggOperations.h"
#include "audio_chain/ALOggPacket.h"
#include "audio_chain/ALStreamOperations.h"
#include "audio_chain/VorbisDLL.h"
#include "platform/ipp/ippiConvert32f.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"

TALOggCommentItem& TALOggCommentItems::Add() {
  // Names count from the current size: with two items, the new one is "Comment3", with empty text.
  FItems.push_back({"Comment" + std::to_string(FItems.size() + 1), {}});
  return FItems.back();
}

TALVorbisCompressor::TALVorbisCompressor(TComponent* AOwner) : TALBasicAudioCompressor(AOwner) {}

TALVorbisCompressor::~TALVorbisCompressor() {
  // Pending main-thread calls for this object are dropped and the input is cut before the encoder
  // is freed under the lock.
  TSLMainThreadQueue::Instance().DropPending(this);
  GetInputPin().Disconnect();
  std::lock_guard<ISLLock> guard(GetLock());
  TearDown();
}

bool TALVorbisCompressor::HasEncoder() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FDSPState != nullptr;
}

std::string TALVorbisCompressor::PopulateComent(const std::string& AText, const TALWaveFormatExtensible& AFormat,
                                                double AQuality) {
  // Codes are case-insensitive: %B valid bits, %C channels, %Q quality, %R rate and %% a percent
  // sign. An unknown code is dropped with its %, and so is a trailing lone %. Example: "q=%q at
  // %rHz" with 0.4 and 44100 gives "q=0.4 at 44100Hz".
  std::string result;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      result += AText[i];
      continue;
    }
    if (++i == AText.size()) break;
    switch (std::toupper(static_cast<unsigned char>(AText[i]))) {
      case '%': result += '%'; break;
      case 'B': result += std::to_string(AFormat.wValidBitsPerSample); break;
      case 'C': result += std::to_string(AFormat.Format.nChannels); break;
      case 'Q': {
        // Whatever the locale: 0.1, not 0,1.
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, AQuality, std::chars_format::general, 15).ptr;
        result.append(text, end);
        break;
      }
      case 'R': result += std::to_string(AFormat.Format.nSamplesPerSec); break;
      default: break;
    }
  }
  return result;
}

TOWNotifyResult TALVorbisCompressor::SinkDispatch(const IOWNotifyOperation& AOperation) {
  try {
    // Queued before anything else, so operations are handled in arrival order whichever thread
    // drains the queue.
    FAudioSyncQueue.PushBack(AOperation);
    bool inSync;
    {
      std::lock_guard<TSLLock> guard(GetInputLock());
      inSync = FInSyncMode;
    }
    // In sync mode the drain moves to the main thread and the sender returns at once.
    if (inSync)
      MainThreadExecute(this, false, [this] { MainThreadDataProcess(); });
    else
      ProcessStreams(false);
  } catch (...) {
    // Not into the sender's thread: raised on the user-interface thread (inline there).
    MainThreadExecute(this, false, [error = std::current_exception()] { std::rethrow_exception(error); });
  }
  return {};
}

TOWNotifyResult TALVorbisCompressor::SourceDispatch(const IOWNotifyOperation& AOperation) {
  // An Ogg restart coming from downstream also joins the upstream queue before it is passed on.
  if (AOperation->Is<TALOggRestartOperation>()) SinkDispatch(AOperation);
  return TALBasicAudioCompressor::SourceDispatch(AOperation);
}

void TALVorbisCompressor::MainThreadDataProcess() { ProcessStreams(true); }

void TALVorbisCompressor::ProcessStreams(bool AInSync) {
  std::lock_guard<TSLLock> guard(GetInputLock());
  // Every queued operation is dispatched under the input lock; the first failure is rethrown after
  // the drain.
  const std::exception_ptr first =
      FAudioSyncQueue.DispatchAll([&](const IOWNotifyOperation& AOperation) { IntAudioDispatch(AOperation, AInSync); });
  FInSyncMode = false;
  if (first) std::rethrow_exception(first);
}

void TALVorbisCompressor::IntAudioDispatch(const IOWNotifyOperation& AOperation, bool AInSync) {
  if (const auto* start = AOperation->As<TOWStartWaveOperation>()) {
    // A rate of 0 goes downstream before the headers. FStarted keeps buffers out until a start has
    // been seen.
    GetOutputPin().Notify(std::make_shared<TOWStartSampleRateOperation>(0));
    FStarted = true;
    AudioStreamStart(&start->GetWaveFormat());
  } else if (AOperation->Is<TOWStopOperation>()) {
    // The encoder is drained and freed before the output is stopped.
    StreamStop();
    GetOutputPin().Stop();
  } else if (AOperation->Is<TOWSuppliedBufferOperation>()) {
    if (FStarted) BufferOperation(AOperation);
  } else if (AOperation->Is<TALVorbisRestartOperation>()) {
    // The encoder is ended without draining and rebuilt from the stored FFormat, since null keeps
    // it.
    EndStream(false);
    AudioStreamStart(nullptr);
  } else if (AOperation->Is<TALOggRestartOperation>()) {
    // Off the main thread, the rebuild is deferred there as a queued Vorbis restart.
    if (AInSync) {
      EndStream(false);
      AudioStreamStart(nullptr);
    } else {
      FInSyncMode = true;
      FAudioSyncQueue.PushBack(std::make_shared<TALVorbisRestartOperation>());
      MainThreadExecute(this, false, [this] { MainThreadDataProcess(); });
    }
  }
}

void TALVorbisCompressor::AudioStreamStart(const TALWaveFormatExtensible* AFormat) {
  std::lock_guard<ISLLock> guard(GetLock());
  // The format is stored even when disabled, so a later restart uses it.
  TSLBasicThreadedEnableFilter::StreamStart();
  if (AFormat != nullptr) FFormat = *AFormat;
  if (!GetEnabled()) return;
  // TearDown raises FGeneration, so any packet loop of the old encoder stops.
  TearDown();

  auto info = std::make_unique<vorbis_info>();
  VorbisDLL::vorbis_info_init(info.get());
  const int result =
      VorbisDLL::vorbis_encode_init_vbr(info.get(), FFormat.Format.nChannels,
                                        static_cast<long>(FFormat.Format.nSamplesPerSec), static_cast<float>(FQuality));
  if (result != 0) {
    VorbisDLL::vorbis_info_clear(info.get());
    // A stream without an encoder would end as an empty file taken for a recording.
    throw ESLException(SLFormatError("Can't set up the Vorbis encoder.", result));
  }
  vorbis_comment comment{};
  VorbisDLL::vorbis_comment_init(&comment);
  for (const TALOggCommentItem& item : FComments.Items()) {
    const std::string text = PopulateComent(item.Text, FFormat, FQuality);
    VorbisDLL::vorbis_comment_add_tag(&comment, item.Name.c_str(), text.c_str());
  }
  // Encoder members are set only after a successful init, so a failure leaves nothing for
  // TearDown.
  FInfo = std::move(info);
  FDSPState = VorbisDLL::DLL_GetDSPStateStruct();
  FBlock = VorbisDLL::DLL_GetVorbisBlockStruct();
  VorbisDLL::vorbis_analysis_init(FDSPState, FInfo.get());
  VorbisDLL::vorbis_block_init(FDSPState, FBlock);
  ogg_packet header{};
  ogg_packet comments{};
  ogg_packet codebooks{};
  // The three header packets come out in order; the comment record is no longer needed after this.
  VorbisDLL::vorbis_analysis_headerout(FDSPState, &comment, &header, &comments, &codebooks);
  VorbisDLL::vorbis_comment_clear(&comment);
  // If sending a header triggers a restart, the new encoder has sent its own headers, so the old
  // one's rest are skipped.
  const std::uint64_t generation = FGeneration;
  for (const ogg_packet* packet : {&header, &comments, &codebooks}) {
    SendOggPacket(*packet);
    if (generation != FGeneration) break;
  }
  RethrowSendFailure();
}

void TALVorbisCompressor::StreamStop() {
  TSLBasicThreadedEnableFilter::StreamStop();
  EndStream(true);
}

void TALVorbisCompressor::EndStream(bool ADrain) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FDSPState == nullptr) return;
  // Draining needs a connected output: a write of 0 marks the end of input and flushes the last
  // packets. False means a restart already replaced the encoder, which must not be torn down here.
  if (ADrain && GetOutputPin().IsConnected()) {
    try {
      VorbisDLL::vorbis_analysis_wrote(FDSPState, 0);
      if (!FlushPackets()) {
        RethrowSendFailure();
        return;
      }
    } catch (...) {
      // As while encoding: the encoder ends silently.
    }
  }
  TearDown();
  RethrowSendFailure();
}

// Callers hold the component lock.
void TALVorbisCompressor::TearDown() {
  // With nothing allocated it returns early and FGeneration stays unchanged.
  if (FDSPState == nullptr && !FInfo) return;
  ++FGeneration;
  // The block first, then the state, whose release reads the info; the info last.
  VorbisDLL::DLL_FreeStruct(FBlock);
  VorbisDLL::DLL_FreeStruct(FDSPState);
  FBlock = nullptr;
  FDSPState = nullptr;
  if (FInfo) VorbisDLL::vorbis_info_clear(FInfo.get());
  FInfo.reset();
}

void TALVorbisCompressor::IntSingleBufferOperation(const std::shared_ptr<IALAudioBuffer>& ABuffer) {
  RenderAudio(*ABuffer);
}

void TALVorbisCompressor::RenderAudio(const IALAudioBuffer& ABuffer) {
  // Nothing is encoded while unconnected or without an encoder.
  if (!GetOutputPin().IsConnected() || FDSPState == nullptr) return;
  try {
    const std::uint32_t align = FFormat.Format.nBlockAlign;
    const std::uint32_t bytes = ABuffer.GetByteSize();
    // A zero-byte buffer is passed as vorbis_analysis_wrote(0), which libvorbis takes as end of
    // input.
    if (bytes > 0) {
      // Example: 4096 bytes at block align 4 (stereo 16-bit) give 1024 frames. Align 0, or fewer
      // bytes than one frame, writes nothing.
      const std::uint32_t frames = align == 0 ? 0 : bytes / align;
      if (frames == 0) return;
      float** channels = VorbisDLL::vorbis_analysis_buffer(FDSPState, static_cast<int>(frames));
      const std::uint32_t width = FFormat.Format.wBitsPerSample / 8;
      // One sample wide and frames tall: a step of the block align moves one frame, and the start
      // offset c × width picks channel c.
      const IppiSize column{1, static_cast<int>(frames)};
      const int step = static_cast<int>(align);
      for (std::uint32_t c = 0; c < FFormat.Format.nChannels; ++c) {
        const std::uint8_t* in = ABuffer.Read() + c * width;
        float* out = channels[c];
        float offset = 0;
        float scale = 1;
        switch (width) {
          case 1:
            ippiConvert_8u32f_C1R(in, step, out, sizeof(float), column);
            offset = 127;  // the chain's 8-bit silence
            // (x − 127) / 128 maps 255 to 1.0, 127 to 0 and 0 to −0.992.
            scale = 128;
            break;
          case 2:
            ippiConvert_16s32f_C1R(reinterpret_cast<const Ipp16s*>(in), step, out, sizeof(float), column);
            scale = 32768;
            break;
          case 3:
            ippiConvert_24s32f_C1R(in, step, out, sizeof(float), column);
            scale = 8388608;
            break;
          case 4:
            ippiConvert_32s32f_C1R(reinterpret_cast<const Ipp32s*>(in), step, out, sizeof(float), column);
            scale = 2147483648.0f;
            break;
          // Other sample widths give silence for the channel.
          default: std::fill(out, out + frames, 0.0f); break;
        }
        // For 16 bits, −32768 becomes −1.0 and 16384 becomes 0.5.
        for (std::uint32_t i = 0; i < frames; ++i) out[i] = (out[i] - offset) / scale;
      }
      VorbisDLL::vorbis_analysis_wrote(FDSPState, static_cast<int>(frames));
    } else {
      VorbisDLL::vorbis_analysis_wrote(FDSPState, 0);
    }
    FlushPackets();
  } catch (...) {
    std::lock_guard<ISLLock> guard(GetLock());
    TearDown();
  }
  RethrowSendFailure();
}

bool TALVorbisCompressor::FlushPackets() {
  // A packet sent may come back as a restart that replaces the encoder: stop there.
  const std::uint64_t generation = FGeneration;
  // blockout returns 1 while a block is ready; each block is analysed, added to the bitrate
  // manager, and its packets are flushed.
  while (VorbisDLL::vorbis_analysis_blockout(FDSPState, FBlock) == 1) {
    VorbisDLL::vorbis_analysis(FBlock, nullptr);
    VorbisDLL::vorbis_bitrate_addblock(FBlock);
    ogg_packet packet{};
    while (VorbisDLL::vorbis_bitrate_flushpacket(FDSPState, &packet) != 0) {
      SendOggPacket(packet);
      // False when a restart during the send replaced the encoder, so FDSPState and FBlock are no
      // longer this loop's.
      if (generation != FGeneration) return false;
    }
  }
  return true;
}

void TALVorbisCompressor::SendOggPacket(const ogg_packet& APacket) {
  // What the writer raises is its own failure, not the encoder's: it is passed on after the
  // encoder's work, which goes on.
  try {
    GetOutputPin().SubmitBuffer(ALMakeOggPacketBlock(APacket));
  } catch (...) {
    // Only the first failure is kept; later ones are lost.
    if (!FSendFailure) FSendFailure = std::current_exception();
  }
}

void TALVorbisCompressor::RethrowSendFailure() {
  if (!FSendFailure) return;
  std::exception_ptr failure;
  // Swapping clears the stored failure before the throw, so each failure is raised once.
  failure.swap(FSendFailure);
  std::rethrow_exception(failure);
}
