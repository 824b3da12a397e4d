/*
 * Runs the encoder program as a child and manages its three connections. Start spawns it with
 * standard input on a socket, standard output on the caller's descriptor and standard error on a
 * pipe. Write feeds input while draining standard error into said_. Finish closes the input, reads
 * standard error to its end, reaps the child and turns the last line the child printed into the
 * failure reason. Kill, also run by the destructor and by every Start, ends and reaps any child
 * still running. Each of these closes the descriptors and resets the state, so one object can run
 * the program again.
 */
#include "platform/codecs/mppenc/EncoderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velmor::mppenc {
namespace {

// Only the last 16 KiB of standard error are kept; DrainErrors trims the front, which leaves
// LastLine the end of what was said.
constexpr size_t kKeptErrorBytes = 16384;

// Sets the descriptor to -1 even when it was already closed, so a repeated call such as CloseAll
// after Finish does nothing.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The last line of what the program said, without terminal colours and its "ERROR:" mark.
std::string LastLine(const std::string& said) {
  // Example: "\x1b[31mERROR: bad input\x1b[0m\n\n" loses its colour codes and becomes "ERROR: bad
  // input\n\n". The backward walk skips both empty lines, finds "ERROR: bad input" and returns
  // "bad input".
  std::string plain;
  for (size_t i = 0; i < said.size(); ++i) {
    // An escape sequence is ESC, '[', then bytes up to a final byte in '@'..'~'. The loop stops on
    // that byte, and the for loop's ++i steps past it.
    if (said[i] == '\x1b' && i + 1 < said.size() && said[i + 1] == '[') {
      i += 2;
      while (i < said.size() && !(said[i] >= '@' && said[i] <= '~')) ++i;
      continue;
    }
    // A carriage return counts as a line break, so a progress line rewritten in place splits into
    // separate lines and only the newest text is taken.
    plain += said[i] == '\r' ? '\n' : said[i];
  }
  std::string line;
  size_t end = plain.size();
  // Goes back one line at a time from the end until it finds a line that is not only blanks;
  // leading blanks are cut off here.
  while (end > 0) {
    size_t start = plain.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    line = plain.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos) {
      line = line.substr(first);
      break;
    }
    line.clear();
    end = start == 0 ? 0 : start - 1;
  }
  // The "ERROR:" mark is removed only at the very start of the chosen line, then the blanks around
  // what remains are trimmed.
  if (line.rfind("ERROR:", 0) == 0) line = line.substr(6);
  const size_t first = line.find_first_not_of(" \t");
  line = first == std::string::npos ? "" : line.substr(first);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace

EncoderProcess::~EncoderProcess() { Kill(); }

std::string EncoderProcess::Find(const std::string& program) {
  const char* path = std::getenv("PATH");
  // With no PATH set, only /usr/bin and /bin are searched.
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  // Using <= lets a trailing colon produce one last empty entry. An empty entry means the current
  // folder, so "/usr/bin:" checks "/usr/bin" and then ".".
  while (at <= dirs.size()) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(at, colon - at);
    if (dir.empty()) dir = ".";
    const std::string file = dir + "/" + program;
    if (::access(file.c_str(), X_OK) == 0) return file;
    at = colon + 1;
  }
  return "";
}

bool EncoderProcess::Start(const std::string& path, const std::vector<std::string>& args, int output,
                           std::string& error) {
  // Any earlier child is killed and reaped first, so the object never holds two children.
  Kill();
  said_.clear();
  // A socket for the input: writing to a child that has gone fails with EPIPE instead of
  // raising SIGPIPE in the whole program.
  int input[2] = {-1, -1};
  int errors[2] = {-1, -1};
  // The parent's descriptors are close-on-exec so that no other program the process runs keeps the
  // encoder's input or error pipe open. The dup2 actions give the child fresh copies on 0, 1 and
  // 2, which do not carry the flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    error = std::string("cannot make the encoder's input: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    error = std::string("cannot make the encoder's error output: ") + std::strerror(errno);
    ::close(input[0]);
    ::close(input[1]);
    return false;
  }
  ::shutdown(input[1], SHUT_RD);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  // Every descriptor above 2 is closed in the child, so the child holds only its three standard
  // streams.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  // After the spawn the parent drops the child's ends. Without this, the child's exit would never
  // bring end of file on errors_ or a failed send on input_.
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(errors[1]);
  if (rc != 0) {
    error = "cannot run " + path + ": " + std::strerror(rc);
    ::close(input[1]);
    ::close(errors[0]);
    return false;
  }
  // Both kept descriptors become non-blocking, so that Write and DrainErrors wait only in poll.
  pid_ = pid;
  input_ = input[1];
  errors_ = errors[0];
  ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
  ::fcntl(errors_, F_SETFL, ::fcntl(errors_, F_GETFL) | O_NONBLOCK);
  return true;
}

// Reads what the child has said; with `wait`, until it closes its error output.
bool EncoderProcess::DrainErrors(bool wait) {
  // Every byte read is kept before anything else happens. End of file closes errors_, which ends
  // this and every later drain. Without `wait`, an EAGAIN returns at once; with it, poll blocks
  // until more arrives.
  while (errors_ >= 0) {
    char chunk[4096];
    const ssize_t n = ::read(errors_, chunk, sizeof chunk);
    if (n > 0) {
      said_.append(chunk, static_cast<size_t>(n));
      if (said_.size() > kKeptErrorBytes) said_.erase(0, said_.size() - kKeptErrorBytes);
      continue;
    }
    if (n == 0) {
      CloseFd(errors_);
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !wait) break;
    pollfd p{errors_, POLLIN, 0};
    ::poll(&p, 1, -1);
  }
  return true;
}

bool EncoderProcess::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (input_ < 0) return false;
    // Waits for room on the input and for child output together. A child blocked on a full error
    // pipe would otherwise never read its input, and both sides would wait forever.
    pollfd p[2] = {{input_, POLLOUT, 0}, {errors_, POLLIN, 0}};
    const int n = ::poll(p, errors_ >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (errors_ >= 0 && (p[1].revents & (POLLIN | POLLHUP))) DrainErrors(false);
    // A hang-up or error on the input socket means the child closed its standard input or exited,
    // so it takes no more bytes.
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (!(p[0].revents & POLLOUT)) continue;
    // MSG_NOSIGNAL turns a write to a gone child into EPIPE, which ends the loop with false. A
    // partial send advances the buffer, and the loop polls again for the rest.
    const ssize_t sent = ::send(input_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

std::string EncoderProcess::Explanation(int status) const {
  // The child's own last message wins. Without one, the reason is the signal that ended it or its
  // exit code.
  const std::string said = LastLine(said_);
  if (!said.empty()) return "mpcenc: " + said;
  if (WIFSIGNALED(status)) return "mpcenc was ended by signal " + std::to_string(WTERMSIG(status));
  return "mpcenc failed with exit code " + std::to_string(WEXITSTATUS(status));
}

bool EncoderProcess::Finish(std::string& error) {
  if (pid_ <= 0) {
    error = "the encoder is not running";
    return false;
  }
  // The input is closed first so the child sees end of file and can finish. Its standard error is
  // then read until the child closes it, and only then is the child reaped.
  CloseFd(input_);
  DrainErrors(true);
  int status = 0;
  pid_t waited = -1;
  while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // The child is forgotten even when waitpid failed, so Running turns false and Kill will not
  // signal that pid again.
  pid_ = -1;
  CloseAll();
  // A child whose end cannot be learnt has not been seen to succeed.
  if (waited < 0) {
    error = std::string("cannot wait for mpcenc: ") + std::strerror(errno);
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = Explanation(status);
  return false;
}

void EncoderProcess::Kill() {
  // SIGKILL cannot be caught, so the waitpid that follows returns. Reaping it leaves no zombie
  // behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  CloseAll();
}

void EncoderProcess::CloseAll() {
  CloseFd(input_);
  CloseFd(errors_);
}

}  // namespace velmor::mppenc
