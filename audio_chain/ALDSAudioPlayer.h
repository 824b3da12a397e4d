// The play chain's file player: the media graph opens the file, decodes its audio to PCM and
// hands each block to the audio grabber, whose worker sends it downstream as an audio buffer.
// Positions in sample frames (CurrentSample, SamplesCount) and 100 ns units (CurrentTime,
// DurationTime); a seek flushes the chain; the end of the file ends the stream downstream.
//
// A stop sends what the grabbers still hold before its stop message, so nothing of the old
// stream follows it; progress and stop events of a stream that has since been closed or
// restarted are dropped.
#pragma once

#include "audio_chain/MLDSPlayer.h"

class TALDSAudioPlayer : public TMLDSPlayer {
 public:
  explicit TALDSAudioPlayer(TComponent* AOwner = nullptr);
  ~TALDSAudioPlayer() override;

  bool Open() override;
  void CreateStart(bool ALoaded) override;

  TALOWAudioSourcePin& GetOutputPin() { return FAudioOutputPin; }

  std::int64_t GetCurrentSample();
  void SetCurrentSample(std::int64_t AValue);
  std::int64_t GetSamplesCount();
  std::int64_t GetDSCurrentTime();
  void SetDSCurrentTime(std::int64_t AValue);
  std::int64_t GetDurationTime();
  std::uint32_t GetAudioCodec();
  // The registered name of AudioCodec's tag.
  std::string GetAudioCodecName();
  std::string GetAudioFilterName();

 protected:
  void OnProgressEvent(std::int64_t AValue) override { SetCurrentSample(AValue); }
  void SetEnabledInt(bool AValue) override;
  void SetFileNameInt(const std::string& AValue) override;
  void DisconnectInterfaces() override;
  void IntStop(bool ASendStop, bool AEndStop, bool AClose) override;
  void TryStart(bool AOptionalRestart) override;
  void TimerClock(bool AWait) override;
  void SendPauseOperation() override;
  bool BuildGraph() override;
  void ReportPosition() override;
  void ResetPosition(bool AStartRun) override;
  void SendResumeOutput() override;
  void DoThreadBufferProcessed() override;
  void DoThreadNewBuffer() override;
  TOWNotifyResult DispatchOperation(const IOWNotifyOperation& AOperation) override;

 private:
  void QueryMasterPump();
  void IntStart(bool AOptionalRestart);
  bool StartRun();
  void SendAudioFormat();
  void MasterPump(TObject* ASender, std::uint32_t AOperationID);
  bool ChainConnectFilterToPin(const std::shared_ptr<dshow::IBaseFilter>& AFilter,
                               const std::shared_ptr<dshow::IPin>& APin, int ADepth = 0);
  bool TimeFormat(dshow::TimeFormat& AFormat) const;
  std::uint32_t SamplesPerSec();
  std::int64_t PositionInSamples(bool AStop);
  std::int64_t PositionInTime(bool AStop);
  void SeekTo(std::int64_t AValue);
  void RestartAfterSeek(std::uint64_t AGeneration);
  void SendToOutputs(const IOWNotifyOperation& AOperation, bool AText = true);

  std::shared_ptr<dshow::IBaseFilter> FFileFilter;
  std::string FCurrentFile;
  std::int64_t FNewSampleCurrent = 0;
  std::int64_t FNewSampleStop = 0;
  bool FPositionWasReset = false;
  // A seek stopped the running graph; the user-interface thread runs it again.
  bool FSeekRestart = false;
  std::uint64_t FSeekRestartGeneration = 0;
};
