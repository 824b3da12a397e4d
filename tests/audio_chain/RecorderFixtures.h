// Fixtures for the recorder tests: a temporary folder (removed after the test), a hook that collects what reaches the
// user-interface thread as an exception, a sender on a thread of its own, and numbered PCM.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ALPinFixtures.h"
#include "tests/support/test_files.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"

class TRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSLMainThreadQueue::Instance().ProcessPending();
    FPrevious = SLSetUnhandledExceptionHook([this](const std::string&, std::exception_ptr AError) {
      std::lock_guard lock(FMutex);
      try {
        std::rethrow_exception(AError);
      } catch (const std::exception& e) {
        FRaised.push_back(e.what());
      }
    });
  }
  void TearDown() override {
    TSLMainThreadQueue::Instance().ProcessPending();
    SLSetUnhandledExceptionHook(FPrevious);
  }

  std::string Path(const std::string& AName) const { return FTemp / AName; }
  // Runs AProc on a thread that is not the user-interface thread, and waits for it.
  static void OnOtherThread(const std::function<void()>& AProc) { std::thread(AProc).join(); }
  static std::size_t Pump() { return TSLMainThreadQueue::Instance().ProcessPending(); }
  std::vector<std::string> Raised() {
    std::lock_guard lock(FMutex);
    return FRaised;
  }

  velmor_test::TempDir FTemp;
  const std::filesystem::path& Dir = FTemp.Path();

 private:
  std::mutex FMutex;
  std::vector<std::string> FRaised;
  TSLUnhandledExceptionHook FPrevious;
};

// AFrames frames of AFormat whose bytes count up from ASeed, so every buffer is recognisable.
inline std::shared_ptr<TALAudioBuffer> ALNumbered(const TALWaveFormatExtensible& AFormat, std::uint32_t AFrames,
                                                  std::uint32_t ASeed) {
  auto buffer = TALAudioBuffer::CreateWaveFormat(&AFormat, static_cast<std::int32_t>(AFrames));
  std::uint8_t* out = buffer->Write();
  for (std::uint32_t i = 0; i < buffer->GetByteSize(); ++i) out[i] = static_cast<std::uint8_t>(ASeed * 31 + i);
  return buffer;
}

inline std::vector<std::uint8_t> ALBytes(const IALAudioBuffer& ABuffer) {
  return {ABuffer.Read(), ABuffer.Read() + ABuffer.GetByteSize()};
}
