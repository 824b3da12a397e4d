// Files for the tag tests: a private temporary folder, descriptors, and tools run
// to make fixtures.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tags_files {

using TBytes = std::vector<std::uint8_t>;

class TTempDir {
 public:
  TTempDir() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "velmor-tags-XXXXXX").string();
    if (mkdtemp(Pattern.data()) != nullptr) FPath = Pattern;
  }
  ~TTempDir() {
    std::error_code Ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, Ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  std::filesystem::path FPath;
};

class TFd {
 public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  TFd(const std::string& Path, int Flags) : FFd(open(Path.c_str(), Flags, 0600)) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return FFd; }
  std::int64_t Position() const { return lseek(FFd, 0, SEEK_CUR); }

 private:
  int FFd;
};

inline void WriteBytes(const std::string& Path, const TBytes& Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                               static_cast<std::streamsize>(Bytes.size()));
}

inline TBytes ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), {});
}

inline TBytes Concat(std::initializer_list<TBytes> Parts) {
  TBytes Out;
  for (const auto& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// Runs a shell command quietly; true when it succeeded.
inline bool RunQuiet(const std::string& Command) {
  return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's standard output.
inline std::string Capture(const std::string& Command) {
  std::string Out;
  if (FILE* Pipe = popen((Command + " 2>/dev/null").c_str(), "r")) {
    char Buf[4096];
    std::size_t N;
    while ((N = fread(Buf, 1, sizeof Buf, Pipe)) > 0) Out.append(Buf, N);
    pclose(Pipe);
  }
  return Out;
}

// Text for a shell command line, in single quotes.
inline std::string Quote(const std::string& S) {
  std::string Out = "'";
  for (char C : S) Out += (C == '\'') ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// A silent 16-bit stereo 44.1 kHz WAV file of Frames frames.
inline TBytes SilentWav(std::uint32_t Frames) {
  const std::uint32_t Data = Frames * 4;
  TBytes W(44 + Data, 0);
  auto Put = [&](std::size_t At, std::uint32_t V, int Bytes) {
    for (int I = 0; I < Bytes; ++I) W[At + I] = std::uint8_t(V >> (8 * I));
  };
  auto Tag = [&](std::size_t At, const char* S) {
    for (int I = 0; I < 4; ++I) W[At + I] = std::uint8_t(S[I]);
  };
  Tag(0, "RIFF"); Put(4, 36 + Data, 4); Tag(8, "WAVE");
  Tag(12, "fmt "); Put(16, 16, 4); Put(20, 1, 2); Put(22, 2, 2); Put(24, 44100, 4);
  Put(28, 44100 * 4, 4); Put(32, 4, 2); Put(34, 16, 2);
  Tag(36, "data"); Put(40, Data, 4);
  return W;
}

}  // namespace tags_files
