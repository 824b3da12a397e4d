/*
 * Test helpers for the APE codec: they build PCM from generated waves, encode it through two
 * encoder interfaces, and check that FFmpeg decodes the file back to the very same bytes.
 * Pcm::Bytes gives the byte layout that both encoders take in and that FFmpeg's raw output is
 * compared against, after Unpack. RunProgram starts a tool with its standard output captured
 * through a pipe. FfmpegBatch decodes many files in one ffmpeg run, and falls back to one run per
 * file when that run fails. ScratchTest gives each test a fresh temporary directory that is
 * removed on teardown.
 */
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
  // 8-bit samples are stored unsigned, so -128 becomes 0 and 127 becomes 255. Wider ones are
  // written low byte first, so 16-bit -2 gives FE FF.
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
  // For 16 bits, top is 32767 and bottom is -32768.
  const int32_t top = (1 << (pcm.bits - 1)) - 1;
  const int32_t bottom = -top - 1;
  const double amp = level * top;
  // The seed is mixed so that seed 0 still starts from 12345. random keeps the upper 24 bits of
  // the state, giving values in [-1, 1).
  uint32_t state = seed * 2654435761u + 12345u;
  const auto random = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / (1 << 24) * 2.0 - 1.0;
  };
  for (size_t t = 0; t < blocks; ++t) {
    for (int c = 0; c < pcm.channels; ++c) {
      const int shape = sameChannels ? 0 : c;
      double v = 0;
      // The wave is worked out even for a copied channel, so Noise draws from random() for every
      // channel and the noise runs the same whether channels are copied or not.
      switch (wave) {
        case Wave::Silence: v = 0; break;
        case Wave::Sine: v = amp * std::sin(t * (0.031 + 0.017 * shape)); break;
        case Wave::Noise: v = amp * random(); break;
        // Each channel has its own period, for example: channel 0 flips every 23 blocks and
        // channel 1 every 30.
        case Wave::Square: v = ((t / (23 + 7 * shape)) & 1) ? top : bottom; break;
        case Wave::Sweep: {
          const double f = 0.001 + 3.0 * t / static_cast<double>(blocks);  // up to near Nyquist
          v = amp * std::sin(f * t * 0.5 + shape);
          break;
        }
        // The values lie in -2..2 whatever the level is.
        case Wave::TinyNoise: v = std::round(random() * 2.0); break;
      }
      // Channel 1 repeats the sample just pushed for channel 0. Channels from 2 upward are still
      // worked out with shape 0.
      if (sameChannels && c == 1) {
        pcm.samples.push_back(pcm.samples.back());
        continue;
      }
      const auto s = static_cast<int64_t>(std::lround(v));
      // A level above 1 could go past the sample width. The clamp keeps every sample within it.
      pcm.samples.push_back(static_cast<int32_t>(std::clamp<int64_t>(s, bottom, top)));
    }
  }
}

ProgramRun RunProgram(const std::vector<std::string>& argv) {
  ProgramRun run;
  int fds[2];
  // Both ends are close-on-exec, so the child keeps only the copy made on its standard output.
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
    // Reads until end of file and retries on EINTR. Any other read error ends the loop early.
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) run.out.insert(run.out.end(), chunk, chunk + n);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is shown as 128 plus the signal number. If spawning fails, run is returned
    // as it was built.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(fds[0]);
  return run;
}

namespace {

const char* RawFormat(int bits) { return bits == 8 ? "u8" : bits == 16 ? "s16le" : "s32le"; }

// FFmpeg hands 24-bit audio out as the top 3 bytes of 32-bit samples.
std::vector<uint8_t> Unpack(std::vector<uint8_t> raw, int bits) {
  if (bits != 24) return raw;
  std::vector<uint8_t> packed;
  packed.reserve(raw.size() / 4 * 3);
  // Each 4-byte little-endian sample loses its low byte, for example: 00 AA BB CC becomes AA BB
  // CC.
  for (size_t i = 0; i + 3 < raw.size(); i += 4) packed.insert(packed.end(), raw.begin() + i + 1, raw.begin() + i + 4);
  return packed;
}

}  // namespace

ProgramRun DecodeWithFfmpeg(const std::filesystem::path& file, int bits) {
  // crccheck+explode makes a checksum error fail the run instead of being hidden.
  ProgramRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck+explode", "-i",
                               file.string(), "-f", RawFormat(bits), "-"});
  run.out = Unpack(std::move(run.out), bits);
  return run;
}

void FfmpegBatch::Add(const std::filesystem::path& file, const Pcm& expected, std::string label) {
  Add(file, expected.bits, expected.Bytes(), std::move(label));
}

void FfmpegBatch::Add(const std::filesystem::path& file, int bits, std::vector<uint8_t> expected, std::string label) {
  entries_.push_back({file, bits, std::move(expected), std::move(label)});
}

void FfmpegBatch::ExpectAllExact() {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const Entry& e : entries_) argv.insert(argv.end(), {"-err_detect", "crccheck+explode", "-i", e.file.string()});
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    // Output i is mapped from input i and written beside its file with a .raw suffix.
    argv.insert(argv.end(), {"-map", std::to_string(i) + ":a", "-f", RawFormat(e.bits), e.file.string() + ".raw"});
  }
  if (RunProgram(argv).status == 0) {
    for (const Entry& e : entries_)
      EXPECT_TRUE(Unpack(ReadFile(e.file.string() + ".raw"), e.bits) == e.expected)
          << e.label << ": decoded PCM differs";
    return;
  }
  // The batch failed as a whole, so each file is decoded alone and any refusal is reported under
  // its own label.
  for (const Entry& e : entries_) {
    const ProgramRun run = DecodeWithFfmpeg(e.file, e.bits);
    EXPECT_EQ(run.status, 0) << e.label << ": ffmpeg refused the file";
    EXPECT_TRUE(run.out == e.expected) << e.label << ": decoded PCM differs";
  }
}

void ExpectFfmpegDecodes(const std::filesystem::path& file, int bits, const std::vector<uint8_t>& expected,
                         const std::string& label) {
  FfmpegBatch batch;
  batch.Add(file, bits, expected, label);
  batch.ExpectAllExact();
}

int EncodeFile(const std::filesystem::path& file, const Pcm& pcm, int level, int maxAudioBytes, size_t piece) {
  int error = -1;
  APE_COMPRESS_HANDLE h = c_APECompress_Create(&error);
  if (!h || error != 0) return error;
  MAC_WAVEFORMATEX format;
  FillWaveFormatEx(&format, 44100, pcm.bits, pcm.channels);
  int rc = c_APECompress_Start(h, file.c_str(), &format, maxAudioBytes, level, nullptr, 0);
  const std::vector<uint8_t> bytes = pcm.Bytes();
  // Each pass copies no more than piece, what the encoder lends, or what is left. It stops at the
  // first nonzero code, and that code is returned.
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

int EncodeFrames(const std::filesystem::path& file, const Pcm& pcm, int level, uint32_t blocksPerFrame,
                 int* writtenLevel) {
  APECompressor compressor(blocksPerFrame);
  MAC_WAVEFORMATEX format;
  // These files are marked 48000 Hz, where EncodeFile marks 44100.
  FillWaveFormatEx(&format, 48000, pcm.bits, pcm.channels);
  int rc = compressor.Start(file, format, -1, level, nullptr, 0);
  const std::vector<uint8_t> bytes = pcm.Bytes();
  for (size_t at = 0; rc == 0 && at < bytes.size();) {
    size_t available = 0;
    uint8_t* p = compressor.LockBuffer(available);
    const size_t n = std::min(available, bytes.size() - at);
    std::memcpy(p, bytes.data() + at, n);
    rc = compressor.UnlockBuffer(n);
    at += n;
  }
  if (rc == 0) rc = compressor.Finish(nullptr, 0);
  // Set even when an earlier step failed.
  if (writtenLevel) *writtenLevel = compressor.Level();
  return rc;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ScratchTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmor-mac-XXXXXX").string();
  // mkdtemp fills in the Xs in place, so pattern then names the directory it made.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ScratchTest::TearDown() {
  std::error_code ec;
  // The error_code overload means teardown does not throw when removal fails.
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace velmor::mac::test
