// A MIDI output that writes down what it is sent, and a device list of such outputs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/midi/MidiDevices.h"

namespace midi_test {

struct TSent {
  std::int64_t TimeUs;  // the play time the output had been advanced to
  int Status, Data1, Data2;
  bool operator==(const TSent&) const = default;
};

// Shared by the test and the output, which the sequencer owns.
class TMidiLog {
 public:
  void Add(const TSent& AMessage) {
    std::lock_guard lock(FLock);
    FSent.push_back(AMessage);
  }
  std::vector<TSent> Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FSent, {});
  }

 private:
  std::mutex FLock;  // guards FSent
  std::vector<TSent> FSent;
};

class TRecordingOutput : public velmor::midi::IMidiOutput {
 public:
  explicit TRecordingOutput(std::shared_ptr<TMidiLog> ALog) : FLog(std::move(ALog)) {}
  void ShortMessage(std::uint8_t AStatus, std::uint8_t AData1, std::uint8_t AData2) override {
    FLog->Add({FTime, AStatus, AData1, AData2});
  }
  void SysEx(std::string_view ABytes) override { FLog->Add({FTime, 0xF0, static_cast<int>(ABytes.size()), 0}); }
  void Advance(std::int64_t ATimeUs) override { FTime = ATimeUs; }

 private:
  std::shared_ptr<TMidiLog> FLog;
  std::int64_t FTime = 0;
};

// Devices named as given; each opens a recording output on its own log, or fails when its
// name starts with "broken".
class TFakeDevices : public velmor::midi::IMidiDevices {
 public:
  explicit TFakeDevices(std::vector<std::string> ANames) : FNames(std::move(ANames)) {
    for (std::size_t i = 0; i < FNames.size(); ++i) Logs.push_back(std::make_shared<TMidiLog>());
  }
  std::vector<velmor::midi::TMidiDevice> List() override {
    std::vector<velmor::midi::TMidiDevice> list;
    for (const std::string& name : FNames) list.push_back({velmor::midi::TMidiDevice::TKind::Null, name, {}});
    return list;
  }
  std::unique_ptr<velmor::midi::IMidiOutput> Open(const velmor::midi::TMidiDevice& ADevice,
                                                  std::string& AError) override {
    for (std::size_t i = 0; i < FNames.size(); ++i) {
      if (FNames[i] != ADevice.Name) continue;
      Opened.push_back(static_cast<int>(i));
      if (ADevice.Name.rfind("broken", 0) == 0) {
        AError = ADevice.Name + ": cannot open";
        return nullptr;
      }
      return std::make_unique<TRecordingOutput>(Logs[i]);
    }
    AError = "unknown";
    return nullptr;
  }

  std::vector<std::shared_ptr<TMidiLog>> Logs;
  std::vector<int> Opened;

 private:
  std::vector<std::string> FNames;
};

// Messages of one kind: note-ons, note-offs (either form), or one controller.
inline std::vector<TSent> Only(const std::vector<TSent>& ASent, int AKind, int AController = -1) {
  std::vector<TSent> out;
  for (const TSent& m : ASent) {
    int kind = m.Status & 0xF0;
    bool off = kind == 0x80 || (kind == 0x90 && m.Data2 == 0);
    bool match = AKind == 0x80 ? off : AKind == 0x90 ? kind == 0x90 && !off : kind == AKind;
    if (match && (AController < 0 || m.Data1 == AController)) out.push_back(m);
  }
  return out;
}

}  // namespace midi_test
