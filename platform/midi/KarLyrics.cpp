/*
 * Gathers a MIDI file's lyrics into display rows. The karaoke convention ('@' text events or
 * ANamedKar) takes the text events of the track with the most other text events; otherwise lyric
 * events are used. Add records the running character count at each event's time, and SungLength
 * looks that count up.
 */
#include "platform/midi/KarLyrics.h"

#include <algorithm>
#include <map>

#include "platform/midi/MidiText.h"

namespace velmor::midi {
namespace {

constexpr std::uint8_t KTextEvent = 1;
constexpr std::uint8_t KLyricEvent = 5;

bool IsText(const TSmfEvent& AEvent, std::uint8_t AType) {
  return AEvent.Kind == TSmfEventKind::Text && AEvent.Status == AType;
}

}  // namespace

TKarLyrics::TKarLyrics(const TSmfFile& AFile, bool ANamedKar) {
  bool kar = ANamedKar;
  std::map<std::uint16_t, int> syllables;  // words per track
  for (const TSmfEvent& e : AFile.Events) {
    if (!IsText(e, KTextEvent)) continue;
    const std::string& text = AFile.PayloadOf(e);
    if (!text.empty() && text[0] == '@')
      kar = true;
    else
      ++syllables[e.Track];
  }
  if (kar && !syllables.empty()) {
    // Ties go to the lowest track number, because the map is ordered and max_element keeps the
    // first maximum.
    auto words = std::max_element(syllables.begin(), syllables.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const TSmfEvent& e : AFile.Events) {
      if (!IsText(e, KTextEvent) || e.Track != words->first) continue;
      const std::string& text = AFile.PayloadOf(e);
      if (text.empty() || text[0] != '@') Add(e.TimeUs, DecodeMidiText(text), false);
    }
    return;
  }
  for (const TSmfEvent& e : AFile.Events)
    if (IsText(e, KLyricEvent)) Add(e.TimeUs, DecodeMidiText(AFile.PayloadOf(e)), true);
}

// Keeps the stronger request: 1 for a line break, 2 for a paragraph.
void TKarLyrics::Break(bool AParagraph) { FPendingBreak = std::max(FPendingBreak, AParagraph ? 2 : 1); }

void TKarLyrics::Add(std::int64_t ATimeUs, const std::u16string& AText, bool ALyricEvent) {
  std::size_t start = 0;
  if (!AText.empty() && (AText[0] == u'/' || AText[0] == u'\\')) {
    Break(AText[0] == u'\\');
    start = 1;
  }
  std::u16string visible;
  auto flush = [&] {
    if (visible.empty()) return;
    // A break pending before the first visible text is dropped.
    if (FRows.empty()) {
      FRows.emplace_back();
    } else if (FPendingBreak) {
      if (FPendingBreak == 2) {
        FRows.emplace_back();
        // Each row break counts as one in FLength, so a paragraph (a blank row plus a new row)
        // counts two.
        FLength += 1;
      }
      FRows.emplace_back();
      FLength += 1;
    }
    FPendingBreak = 0;
    FRows.back() += visible;
    FLength += static_cast<std::int32_t>(visible.size());
    visible.clear();
  };
  for (std::size_t i = start; i < AText.size(); ++i) {
    char16_t c = AText[i];
    if (ALyricEvent && (c == u'\r' || c == u'\n')) {
      flush();
      // CR LF and a lone CR give a line break; a lone LF gives a paragraph.
      bool pair = c == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n';
      Break(c == u'\n');
      if (pair) ++i;
    } else if (c >= 0x20 || c == u'\t') {
      visible.push_back(c);
    }
  }
  flush();
  // An event with no visible text still records the unchanged length at its time.
  if (!FRows.empty()) FSyllables.push_back({ATimeUs, FLength});
}

std::int32_t TKarLyrics::SungLength(std::int64_t ATimeUs) const {
  auto it = std::upper_bound(FSyllables.begin(), FSyllables.end(), ATimeUs,
                             [](std::int64_t t, const TSyllable& s) { return t < s.TimeUs; });
  // Gives the last syllable at or before ATimeUs; times before the first syllable give 0.
  return it == FSyllables.begin() ? 0 : std::prev(it)->End;
}

}  // namespace velmor::midi
