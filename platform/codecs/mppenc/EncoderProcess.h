// The encoder program as a child process: PCM goes to its standard input, its standard output
// is a file of the caller's, and what it says on standard error explains a failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velmor::mppenc {

class EncoderProcess {
 public:
  EncoderProcess() = default;
  ~EncoderProcess();  // kills and reaps a child still running
  EncoderProcess(const EncoderProcess&) = delete;
  EncoderProcess& operator=(const EncoderProcess&) = delete;

  // The program's path found on PATH ("" when there is none).
  static std::string Find(const std::string& program);

  // Runs `path` with `args` (no shell); its standard output is `output`. False with the reason
  // in `error` when it cannot be started.
  bool Start(const std::string& path, const std::vector<std::string>& args, int output, std::string& error);
  // Hands bytes to the child's input, reading what it says meanwhile, so that neither side
  // waits on the other. False when the child no longer takes input.
  bool Write(const void* data, size_t size);
  // Ends the input and waits for the child. True when it exited with 0; else `error` says why.
  bool Finish(std::string& error);
  void Kill();
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

 private:
  bool DrainErrors(bool wait);
  std::string Explanation(int status) const;
  void CloseAll();

  pid_t pid_ = -1;
  int input_ = -1;
  int errors_ = -1;
  std::string said_;  // the child's standard error (the last bytes of it)
};

}  // namespace velmor::mppenc
