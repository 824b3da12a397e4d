#include "app/AppKaraokeFile.h"

#include <charconv>

namespace {

constexpr const char* kKarHeader = "Audio lyrics data file";
constexpr const char* kKarHeaderTR = "TuneRehearse audio lyrics data file";
// Text lines, two unused, the audio length, one unused: later fields are not read.
constexpr std::size_t kCountsFields = 5;

}  // namespace

bool ParseKaraokeNumber(const std::string& AText, std::int64_t& AValue) {
  const char* first = AText.data();
  const char* last = first + AText.size();
  // One sign at most: from_chars itself takes a "-", so none may follow a "+".
  if (first != last && *first == '+' && ++first != last && *first == '-') return false;
  const auto [end, error] = std::from_chars(first, last, AValue);
  return error == std::errc() && end == last && first != last;
}

TKaraokeFile ParseKaraokeLines(const std::vector<std::string>& ALines, std::int64_t ATotal) {
  TKaraokeFile kar;
  if (ALines.empty() || (ALines[0] != kKarHeader && ALines[0] != kKarHeaderTR) || ALines.size() - 1 < 3) return kar;

  // The counts line: every field ends with "/"; a last one without it is not read.
  const std::string& counts = ALines[1];
  for (std::size_t from = 0, slash;
       kar.Counts.size() < kCountsFields && (slash = counts.find('/', from)) != std::string::npos; from = slash + 1)
    kar.Counts.push_back(counts.substr(from, slash - from));
  const auto field = [&kar](std::size_t AIndex) { return AIndex < kar.Counts.size() ? kar.Counts[AIndex] : "0"; };
  const std::size_t rest = ALines.size() - 2;

  kar.Fault = TKaraokeFault::Counts;
  std::int64_t textLines = 0;
  if (!ParseKaraokeNumber(field(0), textLines) || textLines < 0 || textLines > static_cast<std::int64_t>(rest))
    return kar;
  kar.TextLines = static_cast<int>(textLines);

  kar.Fault = TKaraokeFault::Length;
  std::int64_t length = 0;
  if (!ParseKaraokeNumber(field(3), length)) return kar;
  kar.Length = length;
  if (kar.Length != ATotal) return kar;

  kar.Fault = TKaraokeFault::Pairs;
  const auto text = ALines.begin() + 2;
  kar.Text.assign(text, text + kar.TextLines);
  kar.Pairs.assign(text + kar.TextLines, ALines.end());
  // A position that is not a whole number would stop the highlight at that pair for good.
  bool positions = true;
  for (std::size_t i = 0; i < kar.Pairs.size(); i += 2) {
    std::int64_t position = 0;
    positions = positions && ParseKaraokeNumber(kar.Pairs[i], position);
  }
  if (kar.Pairs.size() < 3 || !positions) return kar;
  kar.Fault = TKaraokeFault::None;
  return kar;
}
