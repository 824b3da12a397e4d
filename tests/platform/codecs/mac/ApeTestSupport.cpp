#include "ApeTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace velmor::mac::test {

std::vector<uint8_t> Pcm::Bytes() const {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * (bits / 8));
  for (int32_t v : samples) {
    if (bits == 8) {
      out.push_back(static_cast<uint8_t>(v + 128));
    } else {
      for (int k = 0; k < bits / 8; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
  }
  return out;
}

const char* WaveName(Wave w) {
  switch (w) {
    case Wave::Silence: return "Silence";
    case Wave::Sine: return "Sine";
    case Wave::Noise: return "Noise";
    case Wave::Square: return "Square";
    case Wave::Sweep: return "Sweep";
    default: return "TinyNoise";
  }
}

void Append(Pcm& pcm, Wave wave, size_t blocks, double level, bool sameChannels, uint32_t seed) {
  const int32_t top = (1 << (pcm.bits - 1)) - 1;
  const int32_t bottom = -top - 1;
  const double amp = level * top;
  uint32_t state = seed * 2654435761u + 12345u;
  const auto random = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / (1 << 24) * 2.0 - 1.0;
  };
  for (size_t t = 0; t < blocks; ++t) {
    for (int c = 0; c < pcm.channels; ++c) {
      const int shape = sameChannels ? 0 : c;
      double v = 0;
      switch (wave) {
        case Wave::Silence: v = 0; break;
        case Wave::Sine: v = amp * std::sin(t * (0.031 + 0.017 * shape)); break;
        case Wave::Noise: v = amp * random(); break;
        case Wave::Square: v = ((t / (23 + 7 * shape)) & 1) ? top : bottom; break;
        case Wave::Sweep: {
          const double f = 0.001 + 3.0 * t / static_cast<double>(blocks);  // up to near Nyquist
          v = amp * std::sin(f * t * 0.5 + shape);
          break;
        }
        case Wave::TinyNoise: v = std::round(random() * 2.0); break;
      }
      if (sameChannels && c == 1) {
        pcm.samples.push_back(pcm.samples.back());
        continue;
      }
      const auto s = static_cast<int64_t>(std::lround(v));
      pcm.samples.push_back(static_cast<int32_t>(std::clamp<int64_t>(s, bottom, top)));
    }
  }
}

ProgramRun RunProgram(const std::vector<std::string>& argv) {
  ProgramRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc == 0) {
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) run.out.insert(run.out.end(), chunk, chunk + n);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(fds[0]);
  return run;
}

ProgramRun DecodeWithFfmpeg(const std::filesystem::path& file, int bits) {
  const char* format = bits == 8 ? "u8" : bits == 16 ? "s16le" : "s32le";
  ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck+explode",
                        "-i", file.string(), "-f", format, "-"});
  if (bits == 24) {
    // FFmpeg hands 24-bit audio out as the top 3 bytes of 32-bit samples.
    std::vector<uint8_t> packed;
    packed.reserve(run.out.size() / 4 * 3);
    for (size_t i = 0; i + 3 < run.out.size(); i += 4)
      packed.insert(packed.end(), run.out.begin() + i + 1, run.out.begin() + i + 4);
    run.out = std::move(packed);
  }
  return run;
}

int EncodeFile(const std::filesystem::path& file, const Pcm& pcm, int level, int maxAudioBytes,
               size_t piece) {
  int error = -1;
  APE_COMPRESS_HANDLE h = c_APECompress_Create(&error);
  if (!h || error != 0) return error;
  MAC_WAVEFORMATEX format;
  FillWaveFormatEx(&format, 44100, pcm.bits, pcm.channels);
  int rc = c_APECompress_Start(h, file.c_str(), &format, maxAudioBytes, level, nullptr, 0);
  const std::vector<uint8_t> bytes = pcm.Bytes();
  for (size_t at = 0; rc == 0 && at < bytes.size();) {
    int available = 0;
    unsigned char* p = c_APECompress_LockBuffer(h, &available);
    if (!p) {
      rc = -1;
      break;
    }
    const size_t n = std::min({static_cast<size_t>(available), piece, bytes.size() - at});
    std::memcpy(p, bytes.data() + at, n);
    rc = c_APECompress_UnlockBuffer(h, static_cast<int>(n), 1);
    at += n;
  }
  if (rc == 0) rc = c_APECompress_Finish(h, nullptr, 0);
  c_APECompress_Destroy(h);
  return rc;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ScratchTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmor-mac-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ScratchTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace velmor::mac::test
