/*
 * Implements the Musepack encoder interface by driving the mpcenc program. init_enc_state checks
 * the format, set_callbacks and add_tag fill the state, and start_encoder opens a nameless
 * temporary file as the program's output, starts the program and sends it a WAV header. Each
 * process_block pulls one block of PCM through the input callback and writes it to the child. When
 * input runs out, Complete waits for the program, checks that the temporary file holds a whole
 * stream and copies it to the output callback. Any failure stores its reason in the state's error,
 * kills the child and makes later calls return -1.
 */
#include "platform/codecs/mppenc/mppenc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/codecs/mppenc/EncoderProcess.h"
#include "platform/codecs/tempfile/PrivateTemp.h"
#include "platform/shell/ShellFolders.h"

namespace {

using velmor::mppenc::EncoderProcess;

// Frames read per process_block call; the block buffer is sized from this.
constexpr uint32_t kFramesPerBlock = 4608;
constexpr size_t kCopyChunk = 65536;

struct Callbacks {
  mppenc_event input_open = nullptr;
  mppenc_read input_read = nullptr;
  mppenc_eof input_eof = nullptr;
  mppenc_event input_close = nullptr;
  mppenc_event output_open = nullptr;
  mppenc_seek output_seek = nullptr;
  mppenc_read output_read = nullptr;
  mppenc_write output_write = nullptr;
  mppenc_event output_close = nullptr;
  void* client = nullptr;
};

// Little-endian, as WAV wants: Put32(b, 0x12345678) appends 78 56 34 12.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Why the program's output stopped short: it says nothing of a write its output refused (a
// full temporary folder), so one byte more at the end of what it wrote asks the system, and
// is taken back. "" when that byte goes in.
std::string RefusedWriteReason(int fd) {
  // The probe writes at the current end of the file, where nothing the program wrote can be
  // overwritten. A refusal returns the system's reason, such as "No space left on device".
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  const char zero = 0;
  ssize_t n;
  do n = ::pwrite(fd, &zero, 1, st.st_size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::strerror(errno);
  // A byte that did go in is cut off again, so the file keeps exactly what the program wrote.
  if (n == 1 && ::ftruncate(fd, st.st_size) != 0) return std::strerror(errno);
  return {};
}

void Call(mppenc_event event, void* client) {
  if (event) event(client);
}

// Whether the file holds a whole stream: "MPCK", then packets (a two-letter key and a size
// that counts the packet's own header) up to the stream-end packet. The program does not
// report a failed write of its output (a full disk): it leaves a stream without its end.
bool WholeStream(int fd) {
  // Example: "MPCK" then a packet "SE" with size byte 0x03 gives length 3, which is two key bytes
  // plus one size byte. That packet ends the stream, so the result is true.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const uint64_t size = uint64_t(st.st_size);
  uint8_t head[11];
  if (size < 4 || ::pread(fd, head, 4, 0) != 4 || std::memcmp(head, "MPCK", 4) != 0) return false;
  for (uint64_t at = 4; at < size;) {
    const size_t want = size_t(std::min<uint64_t>(sizeof head, size - at));
    if (want < 3 || ::pread(fd, head, want, off_t(at)) != ssize_t(want)) return false;
    if (head[0] < 'A' || head[0] > 'Z' || head[1] < 'A' || head[1] > 'Z') return false;
    uint64_t length = 0;
    size_t i = 2;
    // The size is big-endian in 7-bit groups, and a set top bit means another byte follows. For
    // bytes 0x81 0x00 the length is 1<<7|0 = 128, with i = 3, so the header is four bytes long.
    for (; i < want; ++i) {
      length = length << 7 | (head[i] & 0x7F);
      if (!(head[i] & 0x80)) break;
    }
    // False when no size byte ends within the 11 bytes read, when the length is shorter than the
    // packet's own header, or when the packet runs past the file's end.
    if (i == want || length < i + 1 || length > size - at) return false;
    if (head[0] == 'S' && head[1] == 'E') return true;
    at += length;
  }
  return false;
}

}  // namespace

struct mppenc_state {
  uint32_t rate = 0, bits = 0, channels = 0;
  uint64_t total_frames = 0;
  float quality = 5;
  Callbacks cb;
  std::vector<std::pair<std::string, std::string>> tags;
  EncoderProcess process;
  int output = -1;  // the program's standard output: a nameless file, copied out at the end
  std::vector<uint8_t> block;
  // started makes start_encoder happen once and blocks add_tag afterwards; finished is set once
  // the stream is out or the coding has failed.
  bool started = false, finished = false;
  std::string error;

  ~mppenc_state() {
    process.Kill();
    if (output >= 0) ::close(output);
  }

  // Bytes of one interleaved frame: 16-bit stereo gives 2 * 2 = 4.
  uint32_t FrameBytes() const { return bits / 8 * channels; }

  // A plain PCM header: the program takes no other. The data size says "unknown": the program
  // then reads to the end of its input and writes the true length into its header.
  std::vector<uint8_t> WavHeader() const {
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    Put32(h, 0xFFFFFFFF);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(h, 16);
    Put16(h, 1);
    Put16(h, channels);
    Put32(h, rate);
    // The byte rate and block alignment follow from the format: 44100 Hz 16-bit stereo gives
    // 176400 bytes per second and 4 bytes per frame.
    Put32(h, rate * FrameBytes());
    Put16(h, FrameBytes());
    Put16(h, bits);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    Put32(h, 0xFFFFFFFF);
    return h;
  }

  // Returns -1 so callers can write `return Fail(...)`. A non-empty error then makes process_block
  // and any repeated start_encoder return -1.
  int Fail(std::string why) {
    error = std::move(why);
    process.Kill();
    finished = true;
    return -1;
  }

  // The program's whole stream, to the output.
  bool CopyOut() {
    std::vector<char> chunk(kCopyChunk);
    // pread with its own offset: the file description is shared with the child, and the position
    // the child left on it is ignored.
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(output, chunk.data(), chunk.size(), at);
      if (n < 0) {
        error = "cannot read the encoded stream back";
        return false;
      }
      if (n == 0) return true;
      // A missing output callback counts as a failed write, as does a short one.
      if (!cb.output_write || cb.output_write(chunk.data(), 1, size_t(n), cb.client) != size_t(n)) {
        error = "cannot write the encoded stream";
        return false;
      }
      at += n;
    }
  }

  // Input is closed, then the child is awaited, then its stream is checked, and only then is
  // anything handed to the output. A failed or cut-short coding never reaches the output
  // callbacks.
  int Complete() {
    std::string why;
    Call(cb.input_close, cb.client);
    if (!process.Finish(why)) return Fail(why);
    // The program can exit with 0 after its output was refused, so the stream is checked as well.
    // When it is cut short, the probe write asks the system for a reason.
    if (!WholeStream(output)) {
      const std::string reason = RefusedWriteReason(output);
      return Fail("the encoded stream is incomplete" + (reason.empty() ? "" : " (" + reason + ")"));
    }
    const bool copied = CopyOut();
    Call(cb.output_close, cb.client);
    finished = true;
    if (!copied) return -1;
    return 1;
  }
};

extern "C" {

int encoder_available(void) { return EncoderProcess::Find("mpcenc").empty() ? 0 : 1; }

void init_static(void) {}

int init_enc_state(mppenc_state** state, uint32_t rate, uint64_t total_frames, uint32_t bits, uint32_t channels,
                   float quality) {
  if (!state) return 1;
  *state = nullptr;
  // The same rates, widths and channel counts the header promises; anything else leaves *state
  // null and returns 1.
  const bool rate_ok = rate == 32000 || rate == 37800 || rate == 44100 || rate == 48000;
  const bool bits_ok = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (!rate_ok || !bits_ok || channels < 1 || channels > 2) return 1;
  try {
    auto* s = new mppenc_state;
    s->rate = rate;
    s->bits = bits;
    s->channels = channels;
    s->total_frames = total_frames;
    s->quality = quality;
    *state = s;
    return 0;
  } catch (...) {
    return 1;
  }
}

void set_callbacks(mppenc_state* state, mppenc_event input_open, mppenc_read input_read, mppenc_eof input_eof,
                   mppenc_event input_close, mppenc_event output_open, mppenc_seek output_seek, mppenc_read output_read,
                   mppenc_write output_write, mppenc_event output_close, void* client) {
  if (!state) return;
  state->cb = {input_open,  input_read,  input_eof,    input_close,  output_open,
               output_seek, output_read, output_write, output_close, client};
}

int add_tag(mppenc_state* state, const char* key, size_t key_length, const char* value, size_t value_length) {
  // Tags are passed as program arguments at start, so one added later would never reach the
  // program and is refused.
  if (!state || state->started || !key || key_length == 0 || (!value && value_length)) return 1;
  try {
    std::string k(key, key_length);
    // The program takes an item as "key=value": the key ends at the first '='.
    if (k.find('=') != std::string::npos || k.find('\0') != std::string::npos) return 1;
    std::string v(value ? value : "", value_length);
    if (v.find('\0') != std::string::npos) return 1;
    state->tags.emplace_back(std::move(k), std::move(v));
    return 0;
  } catch (...) {
    return 1;
  }
}

int start_encoder(mppenc_state* state) {
  if (!state) return -1;
  // A second call does not start again; it reports whether the first one succeeded.
  if (state->started) return state->error.empty() ? 0 : -1;
  state->started = true;
  try {
    const std::string program = EncoderProcess::Find("mpcenc");
    if (program.empty()) return state->Fail("mpcenc is not installed");
    const std::string folder = ShellTempFolder();
    if (folder.empty()) return state->Fail("no private temporary folder");
    // The program's output goes to a file no other process can open by name. It is copied to the
    // output callback only at the end.
    state->output = velmor::codecs::OpenNamelessFile(folder, "velmormini-mpc");
    if (state->output < 0) return state->Fail("cannot make a temporary file in " + folder);
    char quality[32];
    // The quality goes out with two decimals, so 5 becomes "5.00".
    std::snprintf(quality, sizeof quality, "%.2f", double(state->quality));
    std::vector<std::string> args = {"--silent", "--quality", quality};
    for (const auto& [k, v] : state->tags) {
      args.push_back("--tag");
      args.push_back(k + "=" + v);
    }
    // The two "-" arguments name standard input and standard output, the socket and the temporary
    // file set up by Start.
    args.push_back("-");
    args.push_back("-");
    std::string why;
    if (!state->process.Start(program, args, state->output, why)) return state->Fail(why);
    Call(state->cb.input_open, state->cb.client);
    Call(state->cb.output_open, state->cb.client);
    const std::vector<uint8_t> header = state->WavHeader();
    // A child that refuses the header has usually already said why on standard error. Finish
    // collects that, and a fixed text is used only when it said nothing.
    if (!state->process.Write(header.data(), header.size())) {
      state->process.Finish(why);
      return state->Fail(why.empty() ? "mpcenc does not take its input" : why);
    }
    // One block of interleaved PCM, e.g. 4608 * 4 = 18432 bytes for 16-bit stereo.
    state->block.resize(size_t(kFramesPerBlock) * state->FrameBytes());
    return 0;
  } catch (const std::exception& e) {
    return state->Fail(e.what());
  }
}

int process_block(mppenc_state* state) {
  if (!state) return -1;
  // The error is checked before finished, so a failed coding returns -1 on every later call, while
  // a completed one keeps returning 1.
  if (!state->started || !state->error.empty()) return -1;
  if (state->finished) return 1;
  try {
    const Callbacks& cb = state->cb;
    const size_t frame = state->FrameBytes();
    size_t frames = 0;
    // With no read callback, or when the eof callback reports the end, no frames are read and the
    // stream is completed.
    if (cb.input_read && !(cb.input_eof && cb.input_eof(cb.client)))
      frames = cb.input_read(state->block.data(), frame, kFramesPerBlock, cb.client);
    // A callback claiming more frames than were asked for is held to the block's size, so the
    // write never reads past the buffer.
    frames = std::min<size_t>(frames, kFramesPerBlock);
    // Zero frames, as at the end of input or on a failed read, complete the stream.
    if (frames == 0) return state->Complete();
    if (!state->process.Write(state->block.data(), frames * frame)) {
      std::string why;
      state->process.Finish(why);
      return state->Fail(why.empty() ? "mpcenc stopped taking input" : why);
    }
    return 0;
  } catch (const std::exception& e) {
    return state->Fail(e.what());
  }
}

// Never null: the error text of a null state is "".
const char* encoder_error(const mppenc_state* state) { return state ? state->error.c_str() : ""; }

void free_encoder_state(mppenc_state* state) { delete state; }

}  // extern "C"
