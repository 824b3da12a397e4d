/*
 * Reads and writes whole files, makes temporary folders removed with their contents, runs shell
 * commands, and caches tool-made fixtures. MadeByTool names each fixture after a hash of its
 * command and input and returns the file at once if it exists. Otherwise it writes the input to a
 * file, runs the command into a per-process part file, and publishes that file with link, so the
 * first finished copy wins. FixtureDir falls back to ProcessTempDir when the configured folder
 * cannot be made.
 */
#include "tests/support/test_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

namespace velmor_test {

namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields empty Bytes, because the stream iterator starts at its
  // end.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "velmor-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place inside the string's buffer. On failure path_ stays empty,
  // and the destructor then removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

const fs::path& ProcessTempDir() {
  // A function-local static is made on the first call and destroyed at program exit, and that
  // destruction removes the folder and everything in it.
  static const TempDir dir;
  return dir.Path();
}

bool HasFullDevice() {
  std::error_code ec;
  return std::filesystem::is_character_file("/dev/full", ec);
}

bool RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  // Each single quote becomes '\'' (close the quote, add an escaped quote, reopen), so it's
  // becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

const fs::path& FixtureDir() {
  static const fs::path dir = [] {
    const char* env = std::getenv("VELMOR_FIXTURE_DIR");
    // An unset or empty VELMOR_FIXTURE_DIR falls back to the default compiled into the build.
    fs::path d = env != nullptr && *env != 0 ? fs::path(env) : fs::path(VELMOR_FIXTURE_DIR_DEFAULT);
    std::error_code ec;
    fs::create_directories(d, ec);
    if (ec || !fs::is_directory(d)) d = ProcessTempDir();
    return d;
  }();
  return dir;
}

namespace {

void Replace(std::string& text, const std::string& what, const std::string& with) {
  // Each pass searches again from the start of the text and replaces the first match, until no
  // match is left.
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
}

// Moves a finished `part` to `out` unless another process got there first.
void Publish(const fs::path& part, const fs::path& out) {
  (void)::link(part.c_str(), out.c_str());
  std::error_code ec;
  // link fails when `out` already exists, so a copy published earlier is never overwritten. The
  // part file is removed in either case.
  fs::remove(part, ec);
}

// The process id keeps part files of concurrent test programs apart, and the mutex in MadeByTool
// keeps threads of one program apart.
std::string Part(const std::string& name) { return "part-" + std::to_string(::getpid()) + "-" + name; }

}  // namespace

fs::path MadeByTool(const std::string& name, const std::string& command, const Bytes& input) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  const std::string key(input.begin(), input.end());
  // The '\0' separates the command from the input in the hashed text. Taking the hash modulo
  // 100000000 keeps the numeric prefix of the name to at most eight digits.
  const std::size_t hash = std::hash<std::string>{}(command + '\0' + key) % 100000000;
  const fs::path out = FixtureDir() / (std::to_string(hash) + "-" + name);
  if (fs::exists(out)) return out;
  std::string cmd = command;
  if (!input.empty()) {
    const fs::path in = FixtureDir() / (std::to_string(hash) + "-in-" + name);
    if (!fs::exists(in)) {
      const fs::path part = FixtureDir() / Part("in-" + name);
      WriteFile(part, input);
      Publish(part, in);
    }
    // The input file is named by the same hash, so each distinct input is written only once, and
    // {in} is replaced by its full path.
    Replace(cmd, "{in}", in.string());
  }
  const fs::path part = FixtureDir() / Part(name);
  Replace(cmd, "{out}", part.string());
  std::error_code ec;
  // When the command fails, its partial output is deleted and an empty path is returned, so
  // callers see failure as an empty path.
  if (!RunQuiet(cmd)) {
    fs::remove(part, ec);
    return {};
  }
  Publish(part, out);
  // The file is checked again because link can fail for a reason other than an existing file,
  // which would leave no output.
  return fs::exists(out) ? out : fs::path();
}

}  // namespace velmor_test
