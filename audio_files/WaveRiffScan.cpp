/*
 * Finds the format and data chunks of a RIFF WAVE stream that is read forward only. TScanner keeps
 * a 4-byte window and its offset pos_, and it can slide by one byte, jump to the next id, or read
 * a chunk's size and body. ScanRiffWave steps through the states RIFF, WAVE, "fmt ", an optional
 * "fact" and then "data". It lets a callback judge the format body, and it records the offsets of
 * the fields it finds. Any failed read or out-of-range chunk returns the scan as it stands, with
 * Found left false.
 */
#include "audio_files/WaveRiffScan.h"

#include "audio_files/WaveLittleEndian.h"

#include <algorithm>
#include <array>

bool Compare4(const std::uint8_t* AWindow, const char* AId) {
  for (int i = 0; i < 4; ++i) {
    const int a = AWindow[i], b = static_cast<std::uint8_t>(AId[i]);
    // Bytes that differ from the id by exactly 32, as letters of the other case do, also match.
    if (a != b && a - b != 32 && b - a != 32) return false;
  }
  return true;
}

namespace {

class TScanner {
 public:
  TScanner(const TRiffRead& ARead, std::uint64_t ALimit) : read_(ARead), limit_(ALimit) {}

  // The window holds the four bytes at offset pos_.
  bool Start() { return Fill(window_.data(), 4); }
  bool Slide() {
    // Shifts the window left by one byte, and the next byte from the source fills the last slot.
    std::rotate(window_.begin(), window_.begin() + 1, window_.end());
    ++pos_;
    return Fill(&window_[3], 1);
  }
  bool NextId() {  // the four bytes after the current window become the window
    pos_ += 4;
    return Fill(window_.data(), 4);
  }
  bool ReadSize(std::uint32_t& ASize) {
    std::uint8_t b[4];
    if (!Fill(b, 4)) return false;
    ASize = GetLE32(b);
    return true;
  }
  // The window is a chunk id whose size has been read: whether its body stays in range.
  bool BodyFits(std::uint32_t ASize) const { return pos_ + 8 + ASize <= limit_; }
  bool ReadBody(std::uint32_t ASize, std::vector<std::uint8_t>* AKeep) {
    if (AKeep) {
      AKeep->resize(ASize);
      if (!Fill(AKeep->data(), ASize)) return false;
    } else {
      std::uint8_t scratch[4096];
      for (std::uint32_t left = ASize; left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, sizeof scratch);
        if (!Fill(scratch, n)) return false;
        left -= n;
      }
    }
    // NextId then adds 4 more, so from pos 12 with size 16 the window lands on the id at 36.
    pos_ += 4 + ASize;  // the window moves past the size field and the body
    return true;
  }
  const std::uint8_t* Window() const { return window_.data(); }
  std::uint64_t Pos() const { return pos_; }
  bool InRange() const { return pos_ < limit_; }

 private:
  // Any short read counts as a failure.
  bool Fill(std::uint8_t* ADst, std::size_t AN) { return read_(ADst, AN) == AN; }

  // Only a reference is kept, so the read function must outlive the scanner.
  const TRiffRead& read_;
  std::uint64_t limit_;
  std::uint64_t pos_ = 0;
  std::array<std::uint8_t, 4> window_{};
};

}  // namespace

TRiffWaveScan ScanRiffWave(const TRiffRead& ARead, std::uint64_t ALimit, const TRiffFmtEvaluate& AEvaluate) {
  TRiffWaveScan scan;
  TScanner s(ARead, ALimit);
  if (!s.Start()) return scan;
  enum { kRiff, kWave, kFmt, kFact, kData } state = kRiff;
  // A chunk of this state is read past and the next id read; false ends the scan.
  auto skipChunk = [&]() {
    std::uint32_t size = 0;
    // Each step can fail, and a body that does not fit the limit ends the scan.
    return s.ReadSize(size) && s.BodyFits(size) && s.ReadBody(size, nullptr) && s.NextId();
  };
  while (s.InRange()) {
    const std::uint8_t* w = s.Window();
    bool ok = true;
    if (state == kRiff || state == kWave) {
      const bool match = Compare4(w, state == kRiff ? "RIFF" : "WAVE");
      if (match) state = state == kRiff ? kWave : kFmt;
      // The RIFF size field is never read: after "RIFF" the window lands on it, and sliding passes
      // over it until "WAVE" appears. Junk before either id is passed the same way.
      ok = match ? s.NextId() : s.Slide();
    } else if (w[0] == 0) {
      // A zero first byte is treated as padding and passed one byte at a time.
      ok = s.Slide();  // the pad byte after an odd-sized chunk
    } else if (state == kFmt && Compare4(w, "fmt ")) {
      std::uint32_t size = 0;
      if (!s.ReadSize(size) || !s.BodyFits(size) || !s.ReadBody(size, &scan.Fmt)) return scan;
      const TRiffFmtAction action = AEvaluate(scan.Fmt);
      if (action == TRiffFmtAction::Stop) return scan;
      state = action == TRiffFmtAction::NeedFact ? kFact : kData;
      ok = s.NextId();
    } else if (state == kFact && Compare4(w, "fact")) {
      std::uint32_t size = 0;
      std::vector<std::uint8_t> body;
      // The value lies after the id and the size field.
      const std::uint64_t valueAt = s.Pos() + 8;
      if (!s.ReadSize(size) || !s.BodyFits(size) || !s.ReadBody(size, &body)) return scan;
      // A body shorter than 4 bytes keeps the state at kFact, so a later "fact" is still sought.
      if (body.size() >= 4) {
        scan.HasFact = true;
        scan.Fact = GetLE32(body.data());
        scan.FactOffset = valueAt;
        state = kData;
      }
      ok = s.NextId();
    } else if (state == kData && Compare4(w, "data")) {
      // The body is not read. Both offsets let a caller patch the size or start reading the data.
      scan.DataSizeOffset = s.Pos() + 4;
      if (!s.ReadSize(scan.DataSize)) return scan;
      scan.DataOffset = s.Pos() + 8;
      scan.Found = true;
      return scan;
    } else {
      // Unknown chunks are skipped, and so is a known id that comes out of order.
      ok = skipChunk();
    }
    if (!ok) return scan;
  }
  return scan;
}

bool WaveDataRunsToEnd(std::optional<std::uint32_t> ARiffSize, std::uint32_t ADataSize, std::uint64_t ADataOffset,
                       std::uint64_t AHeld) {
  // An all-ones size, or one larger than the bytes held, means the data is read to the end.
  if (ADataSize == 0xFFFFFFFFu || ADataSize > AHeld) return true;
  // A zero size means the data runs to the end only when the RIFF size is 0, all ones, or ends
  // before the data. For example, a RIFF size of 36 with data at 44 gives 44 ≤ 44.
  if (ADataSize != 0 || !ARiffSize) return false;
  const std::uint32_t riff = *ARiffSize;
  return riff == 0 || riff == 0xFFFFFFFFu || riff + std::uint64_t{8} <= ADataOffset;
}
