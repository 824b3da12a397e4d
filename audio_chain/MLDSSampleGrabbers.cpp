/*
 * Implements the grabbers. Each grabber's callback object forwards the filter's SampleCB to
 * NewBuffer through a lambda bound to that grabber. The setup helpers either create a sample
 * grabber filter or reuse one found by name, then switch it to continuous callback delivery.
 * NewBuffer copies the sample into the queue and posts a pass; the pass each descendant installs
 * drains the whole queue under the pass lock, turning every block into an audio buffer, a
 * time-stamped string operation or a generic buffer. GetAudioFormat reads the connected media type
 * and widens it to the extensible record that the audio pass uses.
 */
#include "audio_chain/MLDSSampleGrabbers.h"

#include <algorithm>
#include <cstring>

#include "audio_chain/ALSimpleAudioBuffer.h"
#include "platform/pack/SLBuffers.h"

using namespace dshow;

namespace {

// ACount samples of AStored bytes to their top AWidth bytes; 8-bit samples are unsigned.
void NarrowSamples(const std::uint8_t* ASource, std::uint32_t AStored, std::uint8_t* ATarget, std::uint32_t AWidth,
                   std::size_t ACount) {
  // Number of bytes to drop from the low end of each container: 32-bit containers holding 24-bit
  // samples give stored 4 and width 3, so skip is 1 and bytes 1 to 3 are copied.
  const std::uint32_t skip = AStored - AWidth;
  for (std::size_t i = 0; i < ACount; ++i, ASource += AStored, ATarget += AWidth) {
    std::memcpy(ATarget, ASource + skip, AWidth);
    // A one-byte result is the top byte of a signed sample; flipping its top bit gives the
    // unsigned 8-bit form, so silence at 0x00 becomes 0x80.
    if (AWidth == 1) ATarget[0] ^= 0x80;
  }
}

}  // namespace

HRESULT TDSSampleGrabberCB::SampleCB(double SampleTime, IMediaSample* pSample) {
  // Runs on the graph's streaming thread; with no handler the sample is simply accepted.
  if (FOnBuffer) FOnBuffer(SampleTime, pSample);
  return S_OK;
}

// Unused, because SetCallback registers in mode 0, which delivers through SampleCB only.
HRESULT TDSSampleGrabberCB::BufferCB(double, std::uint8_t*, long) { return S_OK; }

// --- TMLBasicSampleGrabber ------------------------------------------------------------------

TMLBasicSampleGrabber::TMLBasicSampleGrabber(TMLDSGraphObject& AGraphObject)
    : FGrabberCB(std::make_unique<TDSSampleGrabberCB>(
          [this](double ATime, IMediaSample* ASample) { NewBuffer(ATime, ASample); })),
      FGraphObject(AGraphObject) {}

// Qualified so that this class's own DisconnectInterfaces runs, detaching the filter's callback
// before FGrabberCB is destroyed with this object.
TMLBasicSampleGrabber::~TMLBasicSampleGrabber() { TMLBasicSampleGrabber::DisconnectInterfaces(); }

void TMLBasicSampleGrabber::DisconnectInterfaces() {
  if (FSampleGrabber) FSampleGrabber->SetCallback(nullptr, 0);  // no callback after this
  FSampleGrabber.reset();
  FSampleGrabberFtr.reset();
}

bool TMLBasicSampleGrabber::SetCallback(const std::string& AMsg) {
  // A missing grabber interface goes through CheckError as E_POINTER, so it is reported like any
  // other setup error.
  if (!FSampleGrabber) return Graph().CheckError(AMsg, E_POINTER);
  // Each step runs only if the one before it succeeded: no internal sample copy, keep delivering
  // after the first sample, then register the callback in mode 0 so SampleCB gets every sample.
  return Graph().CheckError(AMsg, FSampleGrabber->SetBufferSamples(false)) &&
         Graph().CheckError(AMsg, FSampleGrabber->SetOneShot(false)) &&
         Graph().CheckError(AMsg, FSampleGrabber->SetCallback(FGrabberCB.get(), 0));
}

bool TMLBasicSampleGrabber::SetCallback(const std::string& AMsg, const AM_MEDIA_TYPE& AMediaType) {
  // The media type is set only after SetCallback succeeded, which also ensures FSampleGrabber is
  // not null here.
  return SetCallback(AMsg) && Graph().CheckError(AMsg, FSampleGrabber->SetMediaType(&AMediaType));
}

bool TMLBasicSampleGrabber::CreateGrabber(const std::string& AMsg) {
  std::shared_ptr<IBaseFilter> filter;
  if (!Graph().CheckError(AMsg, CreateSampleGrabber(filter))) return false;
  std::shared_ptr<ISampleGrabber> grabber;
  if (!Graph().CheckError(AMsg, QueryInterface(filter, grabber))) return false;
  // The members change only after both the filter and its interface were obtained; a failure
  // leaves the previous ones in place.
  FSampleGrabberFtr = std::move(filter);
  FSampleGrabber = std::move(grabber);
  return SetCallback(AMsg);
}

bool TMLBasicSampleGrabber::CreateAddGrabber(const std::string& AName, const std::string& AMsg) {
  if (!CreateGrabber(AMsg)) return false;
  const auto& graph = Graph().Graph();
  // A missing graph is reported as E_POINTER.
  return Graph().CheckError(AMsg, graph ? graph->AddFilter(FSampleGrabberFtr, AName) : E_POINTER);
}

bool TMLBasicSampleGrabber::FindOrAddGrabber(const std::string& AName, const std::string& AMsg) {
  const auto& graph = Graph().Graph();
  if (!graph) return Graph().CheckError(AMsg, E_POINTER);
  std::shared_ptr<IBaseFilter> filter;
  // A filter already in the graph under AName is reused; otherwise a new one is created and added
  // under that name.
  if (FAILED(graph->FindFilterByName(AName, filter))) {
    if (!Graph().CheckError(AMsg, CreateSampleGrabber(filter))) return false;
    if (!Graph().CheckError(AMsg, graph->AddFilter(filter, AName))) return false;
  }
  std::shared_ptr<ISampleGrabber> grabber;
  if (!Graph().CheckError(AMsg, QueryInterface(filter, grabber))) return false;
  FSampleGrabberFtr = std::move(filter);
  FSampleGrabber = std::move(grabber);
  return SetCallback(AMsg);
}

bool TMLBasicSampleGrabber::CreateAddGrabber(const std::string& AName, const std::string& AMsg,
                                             const AM_MEDIA_TYPE& AMediaType) {
  return FindOrAddGrabber(AName, AMsg) && SetCallback(AMsg, AMediaType);
}

bool TMLBasicSampleGrabber::FindOrCreateGrabber(const std::string& AName, const std::string& AMsg,
                                                const TCreateHook& AHook) {
  const auto& graph = Graph().Graph();
  if (!graph) return Graph().CheckError(AMsg, E_POINTER);
  std::shared_ptr<IBaseFilter> filter;
  if (FAILED(graph->FindFilterByName(AName, filter))) {
    // The hook runs only when no filter of that name is found; if it leaves AFilter null, a
    // standard sample grabber is created instead.
    if (AHook) AHook(Graph().GetOwner(), filter);
    if (!filter && !Graph().CheckError(AMsg, CreateSampleGrabber(filter))) return false;
  }
  std::shared_ptr<ISampleGrabber> grabber;
  if (!Graph().CheckError(AMsg, QueryInterface(filter, grabber))) return false;
  FSampleGrabberFtr = std::move(filter);
  FSampleGrabber = std::move(grabber);
  // No callback is set here, so samples reach NewBuffer only after the caller calls SetCallback.
  return true;
}

// --- TMLSampleGrabber -----------------------------------------------------------------------

TMLSampleGrabber::TMLSampleGrabber(TMLDSGraphObject& AGraphObject, TSLOWSourcePin& AOutputPin)
    : TMLBasicSampleGrabber(AGraphObject),
      FBufferQueue(std::make_shared<TMLDSBufferQueue>()),
      FOutputPin(AOutputPin),
      FProcessingThread(std::make_unique<TProcessingThread>("sample grabber")) {}

TMLSampleGrabber::~TMLSampleGrabber() { StopProcessing(); }

void TMLSampleGrabber::StopProcessing() {
  // Detaches the filter first so that no new sample is queued, then drops the worker so that no
  // posted pass runs on this object.
  DisconnectInterfaces();
  FProcessingThread.reset();
}

void TMLSampleGrabber::WaitIdle() const {
  if (FProcessingThread) FProcessingThread->WaitIdle();
}

void TMLSampleGrabber::NewBuffer(double, IMediaSample* ASample) {
  // Samples are ignored while the graph object is neither opened nor running, and when the filter
  // passes no sample.
  if (!ASample || !GraphObject().AcceptsSamples()) return;
  std::uint8_t* data = nullptr;
  if (FAILED(ASample->GetPointer(&data))) return;
  const long length = ASample->GetActualDataLength();
  REFERENCE_TIME start = 0, end = 0;
  // A sample without times is queued with start and end set to 0.
  if (FAILED(ASample->GetTime(&start, &end))) start = end = 0;
  // A negative data length is queued as an empty block.
  FBufferQueue->Add(start, end, data, length > 0 ? static_cast<std::uint32_t>(length) : 0);
  if (FProcessingThread) {
    // Each sample posts one pass, but a pass drains the whole queue, so later passes may find it
    // empty.
    FProcessingThread->Post([this] {
      if (FOnExecute) FOnExecute();
    });
  }
}

// --- TMLAudioSampleGrabber ------------------------------------------------------------------

TMLAudioSampleGrabber::TMLAudioSampleGrabber(TMLDSGraphObject& AGraphObject, TALOWAudioSourcePin& AOutputPin,
                                             std::function<void()> AOnProcessed, std::function<void()> AOnNewBuffer)
    : TMLSampleGrabber(AGraphObject, AOutputPin),
      FOnProcessed(std::move(AOnProcessed)),
      FOnNewBuffer(std::move(AOnNewBuffer)) {
  SetProcessing([this] { NewAudioThreadBuffer(); });
}

TMLAudioSampleGrabber::~TMLAudioSampleGrabber() { StopProcessing(); }

TALWaveFormatExtensible TMLAudioSampleGrabber::GetWaveFormat() const {
  std::lock_guard<std::mutex> guard(FFormatLock);
  return FWaveFormat;
}

void TMLAudioSampleGrabber::SetWaveFormat(const TALWaveFormatExtensible& AWaveFormat) {
  std::lock_guard<std::mutex> guard(FFormatLock);
  FWaveFormat = AWaveFormat;
}

void TMLAudioSampleGrabber::NewAudioThreadBuffer() {
  bool processed = false;
  {
    // Held across the whole drain, so Process on the stopping thread and the worker never
    // interleave blocks.
    std::lock_guard<std::mutex> pass(PassLock());
    while (PVLDSBufferQueueNode block = Queue().Get()) {
      // Read once per block, so a format set between blocks applies from the next block on.
      const TALWaveFormatExtensible format = GetWaveFormat();
      std::shared_ptr<TALAudioBuffer> buffer;
      const std::uint32_t align = format.Format.nBlockAlign;
      // Without a format, or with a block align of 0, there is no frame to make.
      if (format.Format.nSamplesPerSec != 0 && align != 0 && format.Format.nChannels != 0) {
        // Only whole frames are kept: 4410 bytes with a block align of 4 give 1102 frames, and the
        // last 2 bytes are dropped.
        const std::uint32_t frames = block->Header().BufferSize / align;
        // Valid bits win over the container width when set, so 24-bit samples in 32-bit containers
        // request a 24-bit buffer.
        const std::uint32_t bits =
            format.wValidBitsPerSample ? format.wValidBitsPerSample : format.Format.wBitsPerSample;
        buffer = TALAudioBuffer::CreateSizeEx(
            static_cast<std::int32_t>(format.Format.nSamplesPerSec), static_cast<std::int32_t>(bits),
            static_cast<std::int32_t>(format.Format.nChannels), static_cast<std::int32_t>(frames),
            TALSpeakers::FromMask(format.dwChannelMask));
        // Samples narrower than their containers (valid bits below the container's, left-
        // justified) become samples of their own width: the top bytes of each container.
        const std::uint32_t channels = format.Format.nChannels, stored = format.Format.wBitsPerSample / 8;
        const std::uint32_t width = buffer->GetSampleBitWidth() / 8;
        // Narrowing needs tightly packed interleaved frames, for example a block align of 8 for
        // stereo in 4-byte containers; any other layout is copied unchanged.
        if (stored > width && align == channels * stored) {
          NarrowSamples(block->Data(), stored, buffer->Write(), width, std::size_t{frames} * channels);
        } else {
          // Copies no more than the buffer holds and no more than the whole frames in the block.
          const std::size_t bytes = std::min<std::size_t>(buffer->GetByteSize(), std::size_t(frames) * align);
          if (bytes > 0) std::memcpy(buffer->Write(), block->Data(), bytes);
        }
        IMLTimeStamp& stamp = buffer->GetTimeStamp();
        stamp.SetAvailable(true);
        stamp.SetBegin(block->Header().TimeStart);
        stamp.SetEnd(block->Header().TimeEnd);
      }
      // The block can be freed before the buffer is submitted, because the samples were already
      // copied into the buffer.
      TMLDSBufferQueue::DestroyBlock(block);
      if (buffer) OutputPin().SubmitBuffer(buffer);
      processed = true;
    }
  }
  // FOnProcessed fires only after a pass that took at least one block, FOnNewBuffer after every
  // pass, and both run outside the pass lock.
  if (processed && FOnProcessed) FOnProcessed();
  if (FOnNewBuffer) FOnNewBuffer();
}

bool TMLAudioSampleGrabber::GetAudioFormat(bool AOptionalError, TALWaveFormatExtensible& AWaveFormat) {
  const auto& grabber = SampleGrabber();
  if (!grabber) return false;
  AM_MEDIA_TYPE mt;
  const HRESULT hr = grabber->GetConnectedMediaType(&mt);
  if (FAILED(hr)) {
    if (AOptionalError) {
      Graph().Warning("Can't get connected audio format.", hr);
    } else {
      Graph().Error("Can't get connected audio format.", hr);
    }
    // AWaveFormat is left unchanged on failure.
    return false;
  }
  bool filled = false;
  // A format block shorter than its layout is refused rather than read past its end.
  if (mt.formattype == FORMAT_WaveFormatEx && mt.format.size() >= 16) {
    std::uint16_t tag;
    std::memcpy(&tag, mt.format.data(), 2);
    TALWaveFormatExtensible f{};
    // For plain PCM, the 16 base bytes are copied and the rest of the extensible record is filled
    // in.
    if (tag == ::WAVE_FORMAT_PCM) {
      std::memcpy(&f.Format, mt.format.data(), 16);
      f.Format.wFormatTag = ::WAVE_FORMAT_EXTENSIBLE;
      f.Format.cbSize = AL_EXTENSIBLE_CB_SIZE;
      f.wValidBitsPerSample = f.Format.wBitsPerSample;
      // One bit per channel from the lowest up: 2 channels give 0x3 and 6 give 0x3F; 32 or more
      // set every bit, which avoids shifting by the type's full width.
      f.dwChannelMask = f.Format.nChannels >= 32 ? 0xFFFFFFFFu : (1u << f.Format.nChannels) - 1;
      f.SubFormat = ::KSDATAFORMAT_SUBTYPE_PCM;
      filled = true;
    } else if (mt.format.size() >= sizeof f) {
      std::memcpy(&f, mt.format.data(), sizeof f);
      f.Format.wFormatTag = ::WAVE_FORMAT_EXTENSIBLE;
      filled = true;
    }
    if (filled) AWaveFormat = f;
  }
  // Frees the media type on every path that obtained one, whether or not it was used.
  IFreeMediaType(mt);
  return filled;
}

// --- text and raw ---------------------------------------------------------------------------

TMLTextSampleGrabber::TMLTextSampleGrabber(TMLDSGraphObject& AGraphObject, TSLOWStringSourcePin& AOutputPin,
                                           std::function<void(const std::string&)> AOnCaptionText)
    : TMLSampleGrabber(AGraphObject, AOutputPin), FOnCaptionText(std::move(AOnCaptionText)) {
  SetProcessing([this] { NewTextThreadBuffer(); });
}

TMLTextSampleGrabber::~TMLTextSampleGrabber() { StopProcessing(); }

void TMLTextSampleGrabber::NewTextThreadBuffer() {
  std::lock_guard<std::mutex> pass(PassLock());
  while (PVLDSBufferQueueNode block = Queue().Get()) {
    // The string takes exactly BufferSize bytes, including any zero bytes the sample holds.
    const std::string text(reinterpret_cast<const char*>(block->Data()), block->Header().BufferSize);
    const std::int64_t start = block->Header().TimeStart;
    const std::int64_t end = block->Header().TimeEnd;
    TMLDSBufferQueue::DestroyBlock(block);
    // The times were copied before the block was freed; the caption handler runs on the worker
    // thread after the pin has been notified.
    OutputPin().Notify(std::make_shared<TOWSLTimeSuppliedStringOperation>(text, start, end));
    if (FOnCaptionText) FOnCaptionText(text);
  }
}

TMLRawSampleGrabber::TMLRawSampleGrabber(TMLDSGraphObject& AGraphObject, TSLOWBinarySourcePin& AOutputPin)
    : TMLSampleGrabber(AGraphObject, AOutputPin) {
  SetProcessing([this] { NewRawThreadBuffer(); });
}

TMLRawSampleGrabber::~TMLRawSampleGrabber() { StopProcessing(); }

void TMLRawSampleGrabber::NewRawThreadBuffer() {
  std::lock_guard<std::mutex> pass(PassLock());
  // Each block becomes one generic buffer on the raw pin, in queue order.
  while (PVLDSBufferQueueNode block = Queue().Get()) {
    auto buffer = std::make_shared<TSLGenericBuffer>(block->Data(), block->Header().BufferSize);
    TMLDSBufferQueue::DestroyBlock(block);
    OutputPin().SubmitBuffer(buffer);
  }
}
