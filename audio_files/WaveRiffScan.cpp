#include "audio_files/WaveRiffScan.h"

#include "audio_files/WaveLittleEndian.h"

#include <algorithm>
#include <array>

bool Compare4(const std::uint8_t* window, const char* id) {
  for (int i = 0; i < 4; ++i) {
    const int a = window[i], b = static_cast<std::uint8_t>(id[i]);
    if (a != b && a - b != 32 && b - a != 32) return false;
  }
  return true;
}

namespace {

class TScanner {
 public:
  TScanner(const TRiffRead& read, std::uint64_t limit) : read_(read), limit_(limit) {}

  // The window holds the four bytes at offset pos_.
  bool Start() { return Fill(window_.data(), 4); }
  bool Slide() {
    std::rotate(window_.begin(), window_.begin() + 1, window_.end());
    ++pos_;
    return Fill(&window_[3], 1);
  }
  bool NextId() {  // the four bytes after the current window become the window
    pos_ += 4;
    return Fill(window_.data(), 4);
  }
  bool ReadSize(std::uint32_t& size) {
    std::uint8_t b[4];
    if (!Fill(b, 4)) return false;
    size = GetLE32(b);
    return true;
  }
  // The window is a chunk id whose size has been read: whether its body stays in range.
  bool BodyFits(std::uint32_t size) const { return pos_ + 8 + size <= limit_; }
  bool ReadBody(std::uint32_t size, std::vector<std::uint8_t>* keep) {
    if (keep) {
      keep->resize(size);
      if (!Fill(keep->data(), size)) return false;
    } else {
      std::uint8_t scratch[4096];
      for (std::uint32_t left = size; left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, sizeof scratch);
        if (!Fill(scratch, n)) return false;
        left -= n;
      }
    }
    pos_ += 4 + size;  // the window moves past the size field and the body
    return true;
  }
  const std::uint8_t* Window() const { return window_.data(); }
  std::uint64_t Pos() const { return pos_; }
  bool InRange() const { return pos_ < limit_; }

 private:
  bool Fill(std::uint8_t* dst, std::size_t n) { return read_(dst, n) == n; }

  const TRiffRead& read_;
  std::uint64_t limit_;
  std::uint64_t pos_ = 0;
  std::array<std::uint8_t, 4> window_{};
};

}  // namespace

TRiffWaveScan ScanRiffWave(const TRiffRead& read, std::uint64_t limit, const TRiffFmtEvaluate& evaluate) {
  TRiffWaveScan scan;
  TScanner s(read, limit);
  if (!s.Start()) return scan;
  enum { kRiff, kWave, kFmt, kFact, kData } state = kRiff;
  // A chunk of this state is read past and the next id read; false ends the scan.
  auto skipChunk = [&]() {
    std::uint32_t size = 0;
    return s.ReadSize(size) && s.BodyFits(size) && s.ReadBody(size, nullptr) && s.NextId();
  };
  while (s.InRange()) {
    const std::uint8_t* w = s.Window();
    bool ok = true;
    if (state == kRiff || state == kWave) {
      const bool match = Compare4(w, state == kRiff ? "RIFF" : "WAVE");
      if (match) state = state == kRiff ? kWave : kFmt;
      ok = match ? s.NextId() : s.Slide();
    } else if (w[0] == 0) {
      ok = s.Slide();  // the pad byte after an odd-sized chunk
    } else if (state == kFmt && Compare4(w, "fmt ")) {
      std::uint32_t size = 0;
      if (!s.ReadSize(size) || !s.BodyFits(size) || !s.ReadBody(size, &scan.Fmt)) return scan;
      const TRiffFmtAction action = evaluate(scan.Fmt);
      if (action == TRiffFmtAction::Stop) return scan;
      state = action == TRiffFmtAction::NeedFact ? kFact : kData;
      ok = s.NextId();
    } else if (state == kFact && Compare4(w, "fact")) {
      std::uint32_t size = 0;
      std::vector<std::uint8_t> body;
      const std::uint64_t valueAt = s.Pos() + 8;
      if (!s.ReadSize(size) || !s.BodyFits(size) || !s.ReadBody(size, &body)) return scan;
      if (body.size() >= 4) {
        scan.HasFact = true;
        scan.Fact = GetLE32(body.data());
        scan.FactOffset = valueAt;
        state = kData;
      }
      ok = s.NextId();
    } else if (state == kData && Compare4(w, "data")) {
      scan.DataSizeOffset = s.Pos() + 4;
      if (!s.ReadSize(scan.DataSize)) return scan;
      scan.DataOffset = s.Pos() + 8;
      scan.Found = true;
      return scan;
    } else {
      ok = skipChunk();
    }
    if (!ok) return scan;
  }
  return scan;
}
