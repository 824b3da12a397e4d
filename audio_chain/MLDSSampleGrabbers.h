// The sample grabbers at the end of the file player's graph. The graph's streaming thread
// only copies each sample with its times into a locked queue (NewBuffer); a worker of the
// grabber's own turns the queued blocks into stream messages on an output pin: audio buffers,
// caption strings or raw data blocks. The player's stop may run a pass on its own thread
// (Process); passes never overlap, so blocks leave in the order they were grabbed.
//
// Samples are taken while the graph object is opened or running: a start delivers its first
// samples before the player marks the graph running, and those must not be lost. The graph's
// stop and seek are synchronous, so nothing stale arrives once they returned.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALWaveFormat.h"
#include "audio_chain/DSGraph.h"
#include "audio_chain/MLDSBufferQueue.h"
#include "platform/pack/SLStringPins.h"
#include "platform/pack/SLThreads.h"

using TDSBufferNotifyEvent = std::function<void(double SampleTime, dshow::IMediaSample* ASample)>;

// Handed to the grabber filter; lives exactly as long as its grabber.
class TDSSampleGrabberCB final : public dshow::ISampleGrabberCB {
 public:
  explicit TDSSampleGrabberCB(TDSBufferNotifyEvent AOnBuffer) : FOnBuffer(std::move(AOnBuffer)) {}
  dshow::HRESULT SampleCB(double SampleTime, dshow::IMediaSample* pSample) override;
  dshow::HRESULT BufferCB(double SampleTime, std::uint8_t* pBuffer, long BufferLen) override;

 private:
  TDSBufferNotifyEvent FOnBuffer;
};

// State the player shares with its grabbers.
class TMLDSGraphObject {
 public:
  TMLDSGraphObject(TDSGraph* AGraph, std::function<bool()> AOnOpen) : FGraph(AGraph), FOnOpen(std::move(AOnOpen)) {}
  bool GetRunning() const { return FRunning.load(); }
  void SetRunning(bool AValue) { FRunning.store(AValue); }
  bool GetOpened() const { return FOpened.load(); }
  void SetOpened(bool AValue) { FOpened.store(AValue); }
  TDSGraph* GetGraph() const { return FGraph; }
  bool Open() { return FOnOpen ? FOnOpen() : false; }
  bool AcceptsSamples() const { return FRunning.load() || FOpened.load(); }

 private:
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FOpened{false};
  TDSGraph* FGraph;
  std::function<bool()> FOnOpen;
};

class TMLBasicSampleGrabber : public TObject {
 public:
  explicit TMLBasicSampleGrabber(TMLDSGraphObject& AGraphObject);
  ~TMLBasicSampleGrabber() override;

  virtual void NewBuffer(double ASampleTime, dshow::IMediaSample* ASample) = 0;
  virtual void DisconnectInterfaces();

  bool SetCallback(const std::string& AMsg);
  bool SetCallback(const std::string& AMsg, const dshow::AM_MEDIA_TYPE& AMediaType);
  bool CreateGrabber(const std::string& AMsg);
  bool CreateAddGrabber(const std::string& AName, const std::string& AMsg);
  bool FindOrAddGrabber(const std::string& AName, const std::string& AMsg);
  bool CreateAddGrabber(const std::string& AName, const std::string& AMsg, const dshow::AM_MEDIA_TYPE& AMediaType);
  // The hook may supply the filter when none of that name is in the graph (Sender: the
  // graph wrapper's owner).
  using TCreateHook = std::function<void(TObject* Sender, std::shared_ptr<dshow::IBaseFilter>& AFilter)>;
  bool FindOrCreateGrabber(const std::string& AName, const std::string& AMsg, const TCreateHook& AHook);

  const std::shared_ptr<dshow::ISampleGrabber>& SampleGrabber() const { return FSampleGrabber; }
  const std::shared_ptr<dshow::IBaseFilter>& SampleGrabberFilter() const { return FSampleGrabberFtr; }

 protected:
  TDSGraph& Graph() const { return *FGraphObject.GetGraph(); }
  TMLDSGraphObject& GraphObject() const { return FGraphObject; }

 private:
  std::shared_ptr<dshow::ISampleGrabber> FSampleGrabber;
  std::shared_ptr<dshow::IBaseFilter> FSampleGrabberFtr;
  std::unique_ptr<TDSSampleGrabberCB> FGrabberCB;
  TMLDSGraphObject& FGraphObject;
};

class TMLSampleGrabber : public TMLBasicSampleGrabber {
 public:
  TMLSampleGrabber(TMLDSGraphObject& AGraphObject, TSLOWSourcePin& AOutputPin);
  ~TMLSampleGrabber() override;

  void NewBuffer(double ASampleTime, dshow::IMediaSample* ASample) override;
  void ClearQueue() { FBufferQueue->Clear(); }
  bool HasData() const { return FBufferQueue->HasData(); }
  // One processing pass on the calling thread (the player's stop drains with it).
  void Process() { FOnExecute(); }
  // Waits until the worker has run every pass handed to it.
  void WaitIdle() const;
  // Waits for a pass under way to end (a pass that follows finds what the queue holds then).
  void WaitPass() const { std::lock_guard<std::mutex> pass(FPassLock); }

 protected:
  // Descendants call it first in their destructors: no pass runs on a half-destroyed object.
  void StopProcessing();
  TSLOWSourcePin& OutputPin() const { return FOutputPin; }
  IMLDSBufferQueue& Queue() const { return *FBufferQueue; }
  // Held for the whole of a pass.
  std::mutex& PassLock() const { return FPassLock; }
  void SetProcessing(std::function<void()> AOnExecute) { FOnExecute = std::move(AOnExecute); }

 private:
  std::shared_ptr<IMLDSBufferQueue> FBufferQueue;
  std::function<void()> FOnExecute;
  TSLOWSourcePin& FOutputPin;
  mutable std::mutex FPassLock;
  std::unique_ptr<TProcessingThread> FProcessingThread;
};

class TMLAudioSampleGrabber final : public TMLSampleGrabber {
 public:
  TMLAudioSampleGrabber(TMLDSGraphObject& AGraphObject, TALOWAudioSourcePin& AOutputPin,
                        std::function<void()> AOnProcessed, std::function<void()> AOnNewBuffer);
  ~TMLAudioSampleGrabber() override;

  // The connected format widened to the extensible record; a failure is reported as a warning
  // (AOptionalError) or an error.
  bool GetAudioFormat(bool AOptionalError, TALWaveFormatExtensible& AWaveFormat);
  TALWaveFormatExtensible GetWaveFormat() const;
  void SetWaveFormat(const TALWaveFormatExtensible& AWaveFormat);

  void NewAudioThreadBuffer();

 private:
  mutable std::mutex FFormatLock;
  TALWaveFormatExtensible FWaveFormat{};
  std::function<void()> FOnProcessed;
  std::function<void()> FOnNewBuffer;
};

class TMLTextSampleGrabber final : public TMLSampleGrabber {
 public:
  TMLTextSampleGrabber(TMLDSGraphObject& AGraphObject, TSLOWStringSourcePin& AOutputPin,
                       std::function<void(const std::string&)> AOnCaptionText);
  ~TMLTextSampleGrabber() override;
  void NewTextThreadBuffer();

 private:
  std::function<void(const std::string&)> FOnCaptionText;
};

class TMLRawSampleGrabber final : public TMLSampleGrabber {
 public:
  TMLRawSampleGrabber(TMLDSGraphObject& AGraphObject, TSLOWBinarySourcePin& AOutputPin);
  ~TMLRawSampleGrabber() override;
  void NewRawThreadBuffer();
};
