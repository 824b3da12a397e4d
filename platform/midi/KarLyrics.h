// Lyric rows of a MIDI file and where the singing stands at a time.
//
// Karaoke (KAR) files carry their words as text events of one track, after header lines that
// begin with "@" (@K, @L, @T, @I, ...), which are not sung; a file counts as karaoke when one
// of its text events begins with "@" or when it is named *.kar, and the words are those of the
// track with most such syllables. Other files use their lyric events. In a syllable a leading
// "/" starts a new row and a leading "\" a new paragraph (an empty row between); in lyric
// events a carriage return also starts a row and a line feed a paragraph.
//
// The rows are shown one per line, so the text they make is the rows joined by one line break
// each; the sung length counts characters (UTF-16 units) of that text up to the end of the last
// syllable whose time has come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/midi/SmfFile.h"

namespace velmor::midi {

class TKarLyrics {
 public:
  TKarLyrics() = default;
  TKarLyrics(const TSmfFile& AFile, bool ANamedKar);

  const std::vector<std::u16string>& Rows() const { return FRows; }
  std::int32_t SungLength(std::int64_t ATimeUs) const;

 private:
  struct TSyllable {
    std::int64_t TimeUs;
    std::int32_t End;  // offset in the joined text just after the syllable
  };

  void Add(std::int64_t ATimeUs, const std::u16string& AText, bool ALyricEvent);
  void Break(bool AParagraph);

  std::vector<std::u16string> FRows;
  std::vector<TSyllable> FSyllables;
  int FPendingBreak = 0;  // 1: new row before the next text, 2: new paragraph
  std::int32_t FLength = 0;
};

}  // namespace velmor::midi
