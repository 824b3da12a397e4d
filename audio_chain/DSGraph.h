// The file player's media graph wrapper: creates the graph and its control interfaces,
// delivers the graph's events on the user-interface thread (one main-thread post per queued
// event; each post fetches every event pending), runs and stops the graph, tears it down and
// turns failing results into error and warning reports ("%s - %u - %x" when no handler takes
// an error). Beside it: the pin and media-type helpers and the codec probe.
//
// Running-object-table registration only keeps the Registered flag; the video paths are left
// out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/DSFilterGraph.h"
#include "platform/pack/OWGraphPins.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLErrors.h"

using TDSGraphNotifyEvent = std::function<void(long Event, dshow::LONG_PTR Param1, dshow::LONG_PTR Param2)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// An extra filter put into every graph.
struct TDSFilterItem {
  std::string Name;
  std::function<dshow::HRESULT(std::shared_ptr<dshow::IBaseFilter>&)> Create;
};

class TDSGraph : public TLockPersistent {
 public:
  TDSGraph(TObject* AOwner, ISLLock& ALock, TDSGraphNotifyEvent AOnNotify);
  ~TDSGraph() override;

  bool CreateGraph();
  bool GetMediaControl();
  bool SetMediaEvent();
  bool Run();
  void Stop(bool AShowError);
  virtual void DestroyGraph();
  void DestroyUpstream(const std::shared_ptr<dshow::IBaseFilter>& AFilter);
  void RegisterGraph();
  void UnregisterGraph();
  bool RegisterAdditionalFilters();
  void GraphChanged();
  void GraphBuilt();

  void Error(const std::string& AMsg, dshow::HRESULT AErrorCode);
  void Warning(const std::string& AMsg, dshow::HRESULT AErrorCode);
  bool CheckError(const std::string& AMsg, dshow::HRESULT AResult);
  bool CheckWarning(const std::string& AMsg, dshow::HRESULT AResult);

  // Fetches and dispatches every pending event; runs on the user-interface thread.
  void GraphEvent();

  TObject* GetOwner() const { return FOwner; }
  const std::shared_ptr<dshow::IGraphBuilder>& Graph() const { return FGraph; }
  const std::shared_ptr<dshow::IMediaControl>& MediaControl() const { return FMediaControl; }
  const std::shared_ptr<dshow::IMediaEventEx>& MediaEvent() const { return FMediaEvent; }
  TOWMLGraphSourcePin& GraphPin() { return FGraphPin; }
  bool GetRegister() const { return LockedRead(FRegister); }
  void SetRegister(bool AValue);
  bool GetRegistered() const { return LockedRead(FRegistered); }
  std::vector<TDSFilterItem>& AdditionalFilters() { return FAdditionalFilters; }

  TSLErrorEvent OnError;
  TSLWarningEvent OnWarning;
  TNotifyEvent OnGraphBuilt;
  TNotifyEvent OnDeviceLost;
  TNotifyEvent OnAborted;
  TNotifyEvent OnStarvation;

 private:
  TOWMLGraphSourcePin FGraphPin;
  bool FRegister = false;
  TObject* FOwner;
  bool FRegistered = false;
  std::vector<TDSFilterItem> FAdditionalFilters;
  TDSGraphNotifyEvent FOnNotify;
  std::shared_ptr<dshow::IGraphBuilder> FGraph;
  std::shared_ptr<dshow::IMediaEventEx> FMediaEvent;
  std::shared_ptr<dshow::IMediaControl> FMediaControl;
};

// The AIndex-th pin of that direction (0-based, in enumeration order), or null.
std::shared_ptr<dshow::IPin> LPDSGetPinIndex(const std::shared_ptr<dshow::IBaseFilter>& AFilter, int AIndex,
                                             dshow::PinDirection ADirection);
std::shared_ptr<dshow::IPin> LPDSGetPin(const std::shared_ptr<dshow::IBaseFilter>& AFilter,
                                        dshow::PinDirection ADirection);
std::shared_ptr<dshow::IPin> LPDSGetInputPin(const std::shared_ptr<dshow::IBaseFilter>& AFilter);
std::shared_ptr<dshow::IPin> LPDSGetOutputPin(const std::shared_ptr<dshow::IBaseFilter>& AFilter);
// Frees the format block of the caller's record.
void LPDSFreeMediaType(dshow::AM_MEDIA_TYPE& AMediaType);
void IFreeMediaType(dshow::AM_MEDIA_TYPE& AMediaType);
// Frees the format block and the record itself (nothing for null).
void LPDSDeleteMediaType(std::unique_ptr<dshow::AM_MEDIA_TYPE>& AMediaType);
// True for a GUID of the wave-tag form XXXXXXXX-0000-0010-8000-00AA00389B71 that is not one
// of the video sub types written in that form.
bool LPDSIsFourCC(const dshow::GUID& ASubType);
// The codec probe: walks upstream from AFilter to the first filter whose input carries a
// compressed wave format; returns its tag and name (1 and the starting filter's name for PCM).
std::uint32_t LPGetPinFourCC(const std::shared_ptr<dshow::IBaseFilter>& AFilter, std::string& AName,
                             std::shared_ptr<dshow::IBaseFilter>& ACodecFilter, const std::string& AExcludeName,
                             std::shared_ptr<dshow::IPin>& ACodecPin);
