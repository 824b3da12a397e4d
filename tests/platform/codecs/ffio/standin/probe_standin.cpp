// A stand-in for the MP4 helper that answers without opening anything, as a helper taken over by
// a file could: its result on descriptor 5 and, asked for an index, the one PROBE_STANDIN_ANSWER
// names: "yes" (an AAC track of two units, the default) or "empty-config" (the same with an
// empty decoder configuration). Started as the helper is: probe_standin <mode> <size> <parent>.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/codecs/ffio/Mp4Index.h"
#include "platform/codecs/ffio/ProbeWire.h"
#include "platform/codecs/ffio/SocketTransfer.h"

namespace {

using namespace velmor::ffio;

int Answer(const std::string& AAnswer, const std::string& AMode) {
  if (AMode != "index") return 0;
  TMp4Index Index;
  TMp4Track& T = Index.Tracks.emplace_back();
  T.Kind = TMp4Track::Audio;
  T.HasConfig = true;
  if (AAnswer != "empty-config") T.Config = {0x12, 0x10};
  T.Rate = 44100;
  T.Channels = 2;
  T.TimeScale = 44100;
  T.Units = {{0, 8, 1024}, {8, 8, 1024}};
  const probe::TRequest Done{probe::opDone, 0};
  const auto Put = [](const void* P, size_t N) { return SendWhole(probe::kSocketFd, P, N); };
  return Put(&Done, sizeof Done) && WriteMp4Index(Index, Put) ? 0 : probe::kExitBroken;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* Wanted = std::getenv("PROBE_STANDIN_ANSWER");
  const int32_t Code = Answer(Wanted ? Wanted : "yes", argv[1]);
  [[maybe_unused]] const ssize_t N = ::write(probe::kResultFd, &Code, sizeof Code);
  return Code;
}
