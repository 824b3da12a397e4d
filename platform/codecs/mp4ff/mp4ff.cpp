// The C entry points of libmp4ff.so over FFmpeg's mov demuxer. The index is read once, with
// edit lists ignored, so the access units are those the container stores, in the bounded
// helper process (platform/codecs/ffio/BoundedOpen.h), which reads the stream through the
// callbacks here.
#include "platform/codecs/mp4ff/mp4ff.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/codecs/ffio/FFmpegIO.h"
#include "platform/codecs/ffio/BoundedOpen.h"
#include "platform/codecs/ffio/Mp4Index.h"

namespace {

// The caller's callbacks as FFmpeg's I/O; the size is not known to them.
class CallbackIO : public velmor::ffio::IO {
 public:
  explicit CallbackIO(const mp4ff_callback_t& C) : FC(C) {}
  int Read(uint8_t* Buffer, int Size) override {
    if (!FC.read || Size <= 0) return 0;
    const uint32_t N = FC.read(FC.user_data, Buffer, uint32_t(Size));
    const int Got = N > uint32_t(Size) ? Size : int(N);
    FPos += Got;
    return Got;
  }
  int Write(const uint8_t*, int) override { return -1; }
  int64_t Seek(int64_t Position) override {
    if (!FC.seek) return -1;
    const uint32_t At = FC.seek(FC.user_data, uint64_t(Position));
    if (int64_t(At) != (Position & 0xFFFFFFFFll)) return -1;
    FPos = Position;
    return FPos;
  }
  int64_t Size() override { return -1; }
  int64_t Tell() override { return FPos; }

  // The bytes the stream holds, found by reading single bytes: the callbacks do not tell.
  uint64_t ProbeSize() {
    constexpr int64_t kLimit = int64_t(1) << 40;
    uint8_t Byte = 0;
    const auto Holds = [&](int64_t At) { return velmor::ffio::ReadAt(*this, At, &Byte, 1); };
    if (!Holds(0)) return 0;
    int64_t Has = 0, Past = 1;
    while (Past < kLimit && Holds(Past)) {
      Has = Past;
      Past *= 2;
    }
    if (Past >= kLimit) return uint64_t(kLimit);
    while (Past - Has > 1) {
      const int64_t Mid = Has + (Past - Has) / 2;
      (Holds(Mid) ? Has : Past) = Mid;
    }
    return uint64_t(Has) + 1;
  }

 private:
  mp4ff_callback_t FC;
  int64_t FPos = 0;
};

using velmor::ffio::TMp4Track;

// Why the last open of this thread was refused, when not for what the file holds.
thread_local velmor::ffio::TRefusal GRefusal;

char* Copy(const std::string& S) {
  auto* P = static_cast<char*>(std::malloc(S.size() + 1));
  if (P) std::memcpy(P, S.c_str(), S.size() + 1);
  return P;
}

}  // namespace

struct mp4ff {
  explicit mp4ff(const mp4ff_callback_t& C) : Io(C) {}
  CallbackIO Io;
  uint64_t Size = 0;  // the bytes the stream held at open
  std::vector<TMp4Track> Tracks;
  std::vector<std::pair<std::string, std::string>> Meta;

  const TMp4Track* At(int32_t T) const { return T >= 0 && size_t(T) < Tracks.size() ? &Tracks[size_t(T)] : nullptr; }
  int32_t GetMeta(const char* Key, char** Value) const {
    if (!Value) return 0;
    *Value = nullptr;
    for (const auto& [K, V] : Meta)
      if (K == Key && !V.empty()) {
        *Value = Copy(V);
        return *Value ? 1 : 0;
      }
    return 0;
  }
};

extern "C" {

mp4ff_t* mp4ff_open_read(mp4ff_callback_t* f) {
  GRefusal = {};
  if (!f || !f->read || !f->seek) return nullptr;
  try {
    auto M = std::make_unique<mp4ff>(*f);
    velmor::ffio::TMp4Index Index;
    M->Size = M->Io.ProbeSize();
    if (M->Io.Seek(0) != 0) return nullptr;
    if (!velmor::ffio::ReadMp4IndexBounded(M->Io, M->Size, Index)) {
      GRefusal = velmor::ffio::LastRefusal();
      return nullptr;
    }
    M->Tracks = std::move(Index.Tracks);
    M->Meta = std::move(Index.Meta);
    return M.release();
  } catch (...) {
    return nullptr;
  }
}

const char* mp4ff_open_refusal(int32_t* lasting) {
  if (lasting) *lasting = GRefusal.Lasting ? 1 : 0;
  return GRefusal.Why.c_str();
}

void mp4ff_close(mp4ff_t* f) { delete f; }

int32_t mp4ff_total_tracks(const mp4ff_t* f) { return f ? int32_t(f->Tracks.size()) : 0; }

int32_t mp4ff_get_track_type(const mp4ff_t* f, int32_t track) {
  const TMp4Track* T = f ? f->At(track) : nullptr;
  return T ? T->Kind : TRACK_UNKNOWN;
}

int32_t mp4ff_get_decoder_config(const mp4ff_t* f, int32_t track, unsigned char** ppBuf, unsigned int* pBufSize) {
  if (ppBuf) *ppBuf = nullptr;
  if (pBufSize) *pBufSize = 0;
  const TMp4Track* T = f ? f->At(track) : nullptr;
  // An empty configuration is none: FAAD2 takes no track by it.
  if (!T || !T->HasConfig || T->Config.empty() || !ppBuf || !pBufSize) return 1;
  auto* P = static_cast<unsigned char*>(std::malloc(T->Config.size()));
  if (!P) return 1;
  std::memcpy(P, T->Config.data(), T->Config.size());
  *ppBuf = P;
  *pBufSize = unsigned(T->Config.size());
  return 0;
}

void mp4ff_free_decoder_config(unsigned char* data) { std::free(data); }

uint32_t mp4ff_get_sample_rate(const mp4ff_t* f, int32_t track) {
  const TMp4Track* T = f ? f->At(track) : nullptr;
  return T ? T->Rate : 0;
}

uint32_t mp4ff_get_channel_count(const mp4ff_t* f, int32_t track) {
  const TMp4Track* T = f ? f->At(track) : nullptr;
  return T ? T->Channels : 0;
}

int32_t mp4ff_time_scale(const mp4ff_t* f, int32_t track) {
  const TMp4Track* T = f ? f->At(track) : nullptr;
  return T ? T->TimeScale : 0;
}

int32_t mp4ff_num_samples(const mp4ff_t* f, int32_t track) {
  const TMp4Track* T = f ? f->At(track) : nullptr;
  return T ? int32_t(T->Units.size()) : 0;
}

uint32_t mp4ff_get_avg_bitrate(const mp4ff_t* f, int32_t track) {
  const TMp4Track* T = f ? f->At(track) : nullptr;
  return T ? T->Bitrate : 0;
}

int32_t mp4ff_get_sample_duration(const mp4ff_t* f, int32_t track, int32_t sample) {
  const TMp4Track* T = f ? f->At(track) : nullptr;
  if (!T || sample < 0 || size_t(sample) >= T->Units.size()) return -1;
  return T->Units[size_t(sample)].Duration;
}

int32_t mp4ff_read_sample(mp4ff_t* f, int32_t track, int32_t sample, unsigned char** audio_buffer,
                          unsigned int* bytes) {
  if (audio_buffer) *audio_buffer = nullptr;
  if (bytes) *bytes = 0;
  const TMp4Track* T = f ? f->At(track) : nullptr;
  if (!T || !audio_buffer || !bytes || sample < 0 || size_t(sample) >= T->Units.size()) return 0;
  const velmor::ffio::TMp4Unit& U = T->Units[size_t(sample)];
  // Only a unit the stream holds is made room for, whatever size the index gives it.
  if (U.Size <= 0 || U.Size > velmor::ffio::kMaxUnitBytes || U.Pos < 0 || uint64_t(U.Pos) > f->Size ||
      uint64_t(U.Size) > f->Size - uint64_t(U.Pos))
    return 0;
  auto* P = static_cast<unsigned char*>(std::malloc(size_t(U.Size)));
  if (!P) return 0;
  if (!velmor::ffio::ReadAt(f->Io, U.Pos, P, U.Size)) {
    std::free(P);
    return 0;
  }
  *audio_buffer = P;
  *bytes = unsigned(U.Size);
  return 1;
}

int32_t mp4ff_meta_get_artist(const mp4ff_t* f, char** value) { return f ? f->GetMeta("artist", value) : 0; }
int32_t mp4ff_meta_get_title(const mp4ff_t* f, char** value) { return f ? f->GetMeta("title", value) : 0; }
int32_t mp4ff_meta_get_album(const mp4ff_t* f, char** value) { return f ? f->GetMeta("album", value) : 0; }
int32_t mp4ff_meta_get_date(const mp4ff_t* f, char** value) { return f ? f->GetMeta("date", value) : 0; }
int32_t mp4ff_meta_get_genre(const mp4ff_t* f, char** value) { return f ? f->GetMeta("genre", value) : 0; }

// The track number alone, without the count of tracks after a '/'.
int32_t mp4ff_meta_get_track(const mp4ff_t* f, char** value) {
  if (!f || !f->GetMeta("track", value)) return 0;
  if (char* Slash = std::strchr(*value, '/')) *Slash = 0;
  if (**value == 0) {
    std::free(*value);
    *value = nullptr;
    return 0;
  }
  return 1;
}

void mp4ff_free(void* data) { std::free(data); }

}  // extern "C"
