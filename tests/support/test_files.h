// Temporary files of the tests, and the Debian tools that make fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmor_test {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& data);
// The text's bytes as they are: no line end added or changed.
void WriteText(const std::filesystem::path& path, const std::string& text);

// A private folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// One folder for the running test program, removed when it ends.
const std::filesystem::path& ProcessTempDir();

// True when /dev/full is the character device that refuses every write; tests of a full disk
// skip without it (some containers have a plain file there).
bool HasFullDevice();

// Runs a shell command with its output thrown away; true when it succeeded.
bool RunQuiet(const std::string& command);
// The command's standard output.
std::string Capture(const std::string& command);
// Text for a shell command line, in single quotes.
std::string Quote(const std::string& text);

// Where tool-made fixtures are kept: VELMOR_FIXTURE_DIR, else the build's "fixtures" folder.
// Every test program and every build that shares the folder makes each file once.
const std::filesystem::path& FixtureDir();

// The file `name` in FixtureDir(), made by `command` ({out} in it names the file to make, and
// {in} a file of `input` when one is given) unless it is there; empty when the tool failed.
// The name carries the command and the input, so a change makes a new file. Other processes
// never see a file half made, and the first finished copy stays: a tool's output may differ
// between runs, and some test may have read it already.
std::filesystem::path MadeByTool(const std::string& name, const std::string& command, const Bytes& input = {});

}  // namespace velmor_test
