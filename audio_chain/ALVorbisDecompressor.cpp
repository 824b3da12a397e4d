#include "audio_chain/ALVorbisDecompressor.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio_chain/ALStreamOperations.h"
#include "audio_chain/VorbisDLL.h"

namespace {

// Output frames one conversion may make at most: a stream whose rate is far below the output's
// is converted a piece at a time, so that what the converter holds stays bounded whatever
// rate the stream claims (one frame a second makes 44100 of each).
constexpr std::uint64_t KMaxConvertedFrames = 65536;

// Rounds to nearest, ties to even, and saturates: the float to 16-bit conversion.
inline std::int16_t ToSample16(float AValue) {
  const float scaled = AValue * 32767.0f;
  if (!(scaled > -32768.0f)) return scaled != scaled ? 0 : -32768;
  if (scaled >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(std::nearbyint(scaled));
}

// AFrames frames from AFirst of the converter's planes, interleaved as 16-bit samples, each
// as ToSample16 gives it.
void ToSamples16(const TALPcmConverter& AConverter, std::uint32_t AFirst, std::uint32_t AFrames, std::int16_t* AOut) {
  const std::uint32_t channels = AConverter.OutputChannels();
  std::uint32_t i = 0;
#if defined(__SSE2__)
  if (channels == 2) {
    // Clamped first, then rounded by the processor's current mode, as nearbyint rounds; a NaN
    // is masked to 0 before the clamp.
    const float* left = AConverter.Output(0) + AFirst;
    const float* right = AConverter.Output(1) + AFirst;
    const __m128 scale = _mm_set1_ps(32767.0f), low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
    const auto convert = [&](const float* AIn) {
      __m128 v = _mm_mul_ps(_mm_loadu_ps(AIn), scale);
      v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
      return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, low), high));
    };
    for (; i + 8 <= AFrames; i += 8) {
      const __m128i l = _mm_packs_epi32(convert(left + i), convert(left + i + 4));
      const __m128i r = _mm_packs_epi32(convert(right + i), convert(right + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut + 2 * i), _mm_unpacklo_epi16(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut + 2 * i + 8), _mm_unpackhi_epi16(l, r));
    }
  }
#endif
  for (std::uint32_t c = 0; c < channels; ++c) {
    const float* in = AConverter.Output(c) + AFirst;
    for (std::uint32_t k = i; k < AFrames; ++k) AOut[k * channels + c] = ToSample16(in[k]);
  }
}

}  // namespace

TALVorbisDecompressor::TALVorbisDecompressor(TComponent* AOwner)
    : TALBasicAudioDecompressor(AOwner),
      FAudioFormat(this, nullptr, GetOutputLock()),
      FTickSource(&TSLRealTickSource::Default()),
      FMasterPumping(this, nullptr, GetLock()),
      FPumpNotifyThread(std::make_unique<TProcessingThread>("Vorbis pump")) {}

TALVorbisDecompressor::~TALVorbisDecompressor() {
  ReleaseClock();
  FPumpNotifyThread.reset();
  ReleaseFilterThread();
  std::lock_guard<ISLLock> guard(GetLock());
  TearDown();
}

void TALVorbisDecompressor::SetTickSource(TSLTickSource& ASource) {
  std::lock_guard<ISLLock> guard(GetLock());
  FTickSource = &ASource;
}

std::uint32_t TALVorbisDecompressor::GetChannelCount() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FVorbisWaveFormat.nChannels;
}

std::uint32_t TALVorbisDecompressor::GetSampleRate() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FVorbisWaveFormat.nSamplesPerSec;
}

std::int64_t TALVorbisDecompressor::GetCurrentTime() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FCurrentTime;
}

std::int64_t TALVorbisDecompressor::GetClockInterval() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FClockInterval;
}

std::string TALVorbisDecompressor::GetVendor() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return Fvc.vendor ? std::string(Fvc.vendor) : std::string();
}

int TALVorbisDecompressor::GetCommentCount() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return Fvc.comments;
}

std::string TALVorbisDecompressor::GetComments(int AIndex) const {
  std::lock_guard<ISLLock> guard(GetLock());
  if (AIndex < 0 || AIndex >= Fvc.comments || !Fvc.user_comments) return {};
  return std::string(Fvc.user_comments[AIndex], static_cast<std::size_t>(Fvc.comment_lengths[AIndex]));
}

void TALVorbisDecompressor::WaitIdle() {
  // The pump thread and the worker hand requests to each other, each idle for a moment in
  // between: idle only when a round of waits on both saw no job begin on either.
  for (;;) {
    const std::uint64_t begun = FJobsBegun;
    if (FPumpNotifyThread) FPumpNotifyThread->WaitIdle();
    if (auto worker = GetFilterThread()) worker->WaitQueueEmpty();
    if (FPumpNotifyThread) FPumpNotifyThread->WaitIdle();
    if (FJobsBegun == begun) return;
  }
}

TOWNotifyResult TALVorbisDecompressor::SinkDispatch(TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                                                    const IOWNotifyOperation& AOperation) {
  if (auto* request = AOperation->As<TOWPumpRequestOperation>()) {
    if (!FMasterPumping.GetEnabled()) return FOutputPin.Notify(AOperation);
    const std::uint32_t priority = FMasterPumping.GetPriority();
    if (request->GetPumpType() == ptHardware ||
        (request->GetPumpType() == ptMaster && request->GetPumpPriority() >= priority))
      return {};
    request->Claim(this, priority);
    FIsPump = true;
    return FOutputPin.Notify(AOperation);
  }
  if (AOperation->Is<TOWStartPumpOperation>()) {
    if (FIsPump && FMasterPumping.GetEnabled()) IntPump();
    return FOutputPin.Notify(AOperation);
  }
  if (AOperation->Is<TOWStartSampleRateOperation>()) {
    AudioStreamStart();
    TALWaveFormatExtensible format;
    {
      std::lock_guard<ISLLock> guard(GetLock());
      format = FOutputFormat;
    }
    return FOutputPin.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));
  }
  if (AOperation->Is<TOWStopOperation>()) {
    if (AOperation->Is<TOWEndStopOperation>() && !FPaused) {
      EndStream(true);
      return FOutputPin.Notify(AOperation);
    }
    // Nothing more is wanted of this stream. The stop goes on first: it empties the queue
    // downstream, where the worker may be waiting for room.
    FDiscard = true;
    FlushQueue();
    const TOWNotifyResult result = FOutputPin.Notify(AOperation);
    EndStream(false);
    return result;
  }
  if (AOperation->Is<TOWSuppliedBufferOperation>()) {
    NoteDataArrived();
    return BufferOperation(AOperation);
  }
  if (AOperation->Is<TOWSLPauseOperation>()) {
    FPaused = true;
  } else if (AOperation->Is<TOWSLResumeOperation>()) {
    FPaused = false;
  }
  return FOutputPin.Notify(AOperation);
}

void TALVorbisDecompressor::AudioStreamStart() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FOpened) {
    // A start without a stop: the stream before it ends here, without its tail.
    ReleaseClock();
    TearDown();
  }
  StreamStart();
  FFirstBuffer = true;
  FLastBufferSize = 1024;
  FNumSamplesProcessed = 0;
  FAssembler.Reset();
  FCurrentTime = 0;
  FDiscard = false;
  FPaused = false;
  FOutputFormat = FAudioFormat.GetWaveFormat();
  FOutputBufferSize = FAudioFormat.GetBufferSize();
  FInfo = vorbis_info{};
  Fvc = vorbis_comment{};
  FVorbisWaveFormat = tWAVEFORMATEX{};
  VorbisDLL::vorbis_info_init(&FInfo);
  VorbisDLL::vorbis_comment_init(&Fvc);
  FInfoReady = true;
  FHeadersAccepted = 0;
  NewFinalBuffer();
  FOpened = true;
  // The clock runs from the start, headers and all, so that an answer that brought nothing
  // (the reader paused or at its end) is followed by a request at the next tick. Its interval
  // is one buffer's time exactly: a rounded millisecond would deliver less than real time and
  // drain the output's prefill.
  const std::uint32_t rate = FOutputFormat.Format.nSamplesPerSec;
  FClockInterval = rate > 0 ? static_cast<std::int64_t>(std::nearbyint(double(FOutputBufferSize) * 1e7 / rate)) : 0;
  if (FIsPump && !FClockGen && FClockInterval > 0) {
    FClockGen = std::make_unique<TSLClockGen>(
        FClockInterval, [this] { PostPumpEvent(); }, *FTickSource);
  }
}

void TALVorbisDecompressor::NewFinalBuffer() {
  FFinalBuffer = TALAudioBuffer::CreateWaveFormat(&FOutputFormat, static_cast<std::int32_t>(FOutputBufferSize));
  FFinalBufferFilledSize = 0;
}

TOWNotifyResult TALVorbisDecompressor::IntSingleOperation(const IOWNotifyOperation& AOperation) {
  ++FJobsBegun;
  const auto* data = AOperation->As<TOWSuppliedBufferOperation>();
  if (!data || !data->GetValue()) return {};
  const auto* block = dynamic_cast<const ISLDataBuffer*>(data->GetValue().get());
  if (!block) return {};
  RenderAudio(block->ByteRead(), block->GetByteSize());
  return {};
}

void TALVorbisDecompressor::RenderAudio(const std::uint8_t* AData, std::size_t ASize) {
  std::lock_guard<TSLLock> guard(GetOutputLock());
  if (!FOpened || FDiscard) return;
  bool completed = false;
  FAssembler.Feed(AData, ASize, [&](ogg_packet& APacket) {
    if (FNumSamplesProcessed < 3) {
      ProcessHeader(APacket);
    } else {
      completed = ProcessSample(APacket);
    }
    ++FNumSamplesProcessed;
  });
  // An empty block is the reader's answer at the end of its data: asking again at once would
  // spin until the stop reaches the reader, so the clock's next tick asks.
  if (!completed && ASize > 0) PostPumpEvent();
}

void TALVorbisDecompressor::ProcessHeader(ogg_packet& APacket) {
  if (VorbisDLL::vorbis_synthesis_headerin(&FInfo, &Fvc, &APacket) != 0) return;
  if (APacket.bytes > 0) {
    switch (APacket.packet[0]) {
      case 1: FHeadersAccepted |= 1; break;
      case 3: FHeadersAccepted |= 2; break;
      case 5: FHeadersAccepted |= 4; break;
      default: break;
    }
  }
  if (FInfo.rate > 0) {
    FVorbisWaveFormat.wFormatTag = WAVE_FORMAT_PCM;
    FVorbisWaveFormat.nChannels = static_cast<std::uint16_t>(FInfo.channels);
    FVorbisWaveFormat.nSamplesPerSec = static_cast<std::uint32_t>(FInfo.rate);
    FVorbisWaveFormat.wBitsPerSample = 16;
    FVorbisWaveFormat.nBlockAlign = static_cast<std::uint16_t>(FInfo.channels * 16 / 8);
    FVorbisWaveFormat.nAvgBytesPerSec = FVorbisWaveFormat.nBlockAlign * FVorbisWaveFormat.nSamplesPerSec;
    FVorbisWaveFormat.cbSize = 0;
    FVorbisChannelCount = FInfo.channels;
    FVorbisBlockAlign = FVorbisWaveFormat.nBlockAlign;
    const std::uint32_t rate = FOutputFormat.Format.nSamplesPerSec;
    FFrameDelay = rate > 0 ? static_cast<std::int64_t>(std::nearbyint(999.0 / (double(rate) / FOutputBufferSize))) : 0;
  }
  if (FNumSamplesProcessed != 2 || FHeadersAccepted != 7) return;
  // The three headers are in: synthesis and the placement of the channels.
  VorbisDLL::vorbis_synthesis_init(&FDSPState, &FInfo);
  VorbisDLL::vorbis_block_init(&FDSPState, &FBlock);
  FSynthesisReady = true;
  const std::uint64_t inRate = static_cast<std::uint32_t>(FInfo.rate);
  const std::uint64_t outRate = std::max<std::uint64_t>(FOutputFormat.Format.nSamplesPerSec, 1);
  FConvertPiece = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(KMaxConvertedFrames * inRate / outRate, 1, std::numeric_limits<std::uint32_t>::max()));
  FPieceIn.assign(static_cast<std::size_t>(FInfo.channels), nullptr);
  FConverter.Setup(ALVorbisSpeakers(static_cast<std::uint32_t>(FInfo.channels)), static_cast<std::uint32_t>(FInfo.rate),
                   ALMaskSpeakers(FFinalBuffer->GetChannelMask().Mask, FFinalBuffer->GetChannels()),
                   FOutputFormat.Format.nSamplesPerSec);
}

bool TALVorbisDecompressor::ProcessSample(ogg_packet& APacket) {
  bool sent = false;
  if (!FSynthesisReady) return false;
  if (VorbisDLL::vorbis_synthesis(&FBlock, &APacket) == 0) VorbisDLL::vorbis_synthesis_blockin(&FDSPState, &FBlock);
  float** pcm = nullptr;
  int frames;
  while ((frames = VorbisDLL::vorbis_synthesis_pcmout(&FDSPState, &pcm)) >= 1) {
    // Converted before the frames are handed back: the converter may read them in place. A stop
    // that drops the rest of the stream ends the conversion too.
    const auto total = static_cast<std::uint32_t>(frames);
    for (std::uint32_t at = 0; at < total && !FDiscard; at += FConvertPiece) {
      for (std::size_t c = 0; c < FPieceIn.size(); ++c) FPieceIn[c] = pcm[c] + at;
      if (AppendConverted(FConverter.Process(FPieceIn.data(), std::min(FConvertPiece, total - at)))) sent = true;
    }
    VorbisDLL::vorbis_synthesis_read(&FDSPState, frames);
    FLastBufferSize = frames * FVorbisBlockAlign;
  }
  return sent;
}

bool TALVorbisDecompressor::AppendConverted(std::uint32_t AFrames) {
  if (AFrames == 0) return false;
  const std::uint32_t channels = FConverter.OutputChannels();
  if (FFinalBuffer->GetBitsPerSample() == 16 && FFinalBuffer->GetChannels() == channels &&
      FFinalBuffer->GetDataStep() == 2 * channels) {
    // 16-bit output of the converter's layout: written straight into the buffers that leave.
    bool sent = false;
    std::uint32_t offset = 0;
    while (offset < AFrames) {
      const std::uint32_t piece = std::min(AFrames - offset, FOutputBufferSize - FFinalBufferFilledSize);
      auto* out = reinterpret_cast<std::int16_t*>(FFinalBuffer->Modify()) + std::size_t{FFinalBufferFilledSize} * channels;
      ToSamples16(FConverter, offset, piece, out);
      FFinalBufferFilledSize += piece;
      offset += piece;
      if (FFinalBufferFilledSize == FOutputBufferSize) {
        SendData(FFinalBuffer);
        NewFinalBuffer();
        sent = true;
      }
    }
    return sent;
  }
  auto samples = TALAudioBuffer::CreateSizeEx(static_cast<std::int32_t>(FOutputFormat.Format.nSamplesPerSec), 16,
                                              static_cast<std::int32_t>(FFinalBuffer->GetChannels()),
                                              static_cast<std::int32_t>(AFrames), FFinalBuffer->GetChannelMask());
  auto* out = reinterpret_cast<std::int16_t*>(samples->Modify());
  for (std::uint32_t c = 0; c < channels; ++c) {
    const float* in = FConverter.Output(c);
    for (std::uint32_t i = 0; i < AFrames; ++i) out[i * channels + c] = ToSample16(in[i]);
  }
  bool sent = false;
  std::uint32_t offset = 0;
  while (offset < AFrames) {
    const std::uint32_t piece = std::min(AFrames - offset, FOutputBufferSize - FFinalBufferFilledSize);
    samples->CopyToAudio(offset, *FFinalBuffer, FFinalBufferFilledSize, piece);
    FFinalBufferFilledSize += piece;
    offset += piece;
    if (FFinalBufferFilledSize == FOutputBufferSize) {
      SendData(FFinalBuffer);
      NewFinalBuffer();
      sent = true;
    }
  }
  return sent;
}

void TALVorbisDecompressor::SendData(const std::shared_ptr<TALAudioBuffer>& ABuffer) {
  if (FDiscard) return;
  FDataPumped = true;
  FOutputPin.SubmitBuffer(ABuffer);
  const std::uint32_t rate = FOutputFormat.Format.nSamplesPerSec;
  if (rate > 0) FCurrentTime += static_cast<std::int64_t>(ABuffer->GetSize()) * 10000000 / rate;
}

void TALVorbisDecompressor::EndStream(bool AKeepTail) {
  ReleaseClock();
  if (FPumpNotifyThread) FPumpNotifyThread->Flush();
  // Decodes what the worker still holds (with our locks released), or, after a dropping
  // stop, lets its current message end.
  StreamStop();
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FOpened) return;
  if (AKeepTail && !FDiscard && FSynthesisReady) {
    AppendConverted(FConverter.Flush());
    if (FFinalBufferFilledSize > 0) {
      FFinalBuffer->Resize(FFinalBufferFilledSize, true);
      SendData(FFinalBuffer);
    }
  }
  TearDown();
}

void TALVorbisDecompressor::TearDown() {
  FOpened = false;
  if (FSynthesisReady) {
    VorbisDLL::vorbis_block_clear(&FBlock);
    VorbisDLL::vorbis_dsp_clear(&FDSPState);
    FSynthesisReady = false;
  }
  if (FInfoReady) {
    VorbisDLL::vorbis_comment_clear(&Fvc);
    VorbisDLL::vorbis_info_clear(&FInfo);
    FInfoReady = false;
  }
  FBlock = vorbis_block{};
  FDSPState = vorbis_dsp_state{};
  Fvc = vorbis_comment{};
  FInfo = vorbis_info{};
  FVorbisWaveFormat = tWAVEFORMATEX{};
  FConverter.Reset();
  FAssembler.Reset();
  FFinalBuffer.reset();
  FFinalBufferFilledSize = 0;
  FCurrentTime = 0;
}

void TALVorbisDecompressor::ReleaseClock() {
  std::unique_ptr<TSLClockGen> clock;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    clock.swap(FClockGen);
  }
  if (!clock) return;
  // Its tick only posts to the pump thread, but it is joined without our locks all the same.
  TSLUnlockAll released(GetLock());
  clock.reset();
}

void TALVorbisDecompressor::PostPumpEvent() {
  if (FPumpNotifyThread) FPumpNotifyThread->Post([this] { PumpEvent(); });
}

void TALVorbisDecompressor::PumpEvent() {
  ++FJobsBegun;
  if (!FIsPump || !FOpened || FDiscard) return;
  // The reader answers with its lock held, so it must never wait for room in the worker's
  // queue (the worker may be waiting downstream, and the application for the reader's lock).
  // The pump thread holds no lock: it waits here instead, until the worker is done.
  if (auto worker = GetFilterThread()) worker->WaitQueueEmpty();
  if (!FIsPump || !FOpened || FDiscard) return;
  IntPump();
}

void TALVorbisDecompressor::IntPump() {
  if (FIsPump && FMasterPumping.GetEnabled()) FInputPin.Notify(std::make_shared<TOWMasterPumpOperation>(this));
}
