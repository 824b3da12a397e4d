// ".skar" karaoke files: a header, a counts line, the lyric text, then pairs of lines (a
// position, then the fragment highlighted once the play position has passed it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where a file stops fitting, in the order it is read.
enum class TKaraokeFault {
  None,
  Header,  // neither header, or fewer than 3 lines after it
  Counts,  // the text line count is no count of the lines that follow
  Length,  // the audio length is not the entry's
  Pairs,   // fewer than 3 lines of pairs, or a position that is not a whole number
};

struct TKaraokeFile {
  TKaraokeFault Fault = TKaraokeFault::Header;
  // The counts line's fields that are read (each one ended by "/"), at most five: the text
  // lines, two unused, the audio length, one unused. Empty for a header fault.
  std::vector<std::string> Counts;
  // The text lines, once they fit (a Length fault or later), and the audio length, once it
  // is a number; a field missing reads "0".
  int TextLines = 0;
  std::int64_t Length = 0;
  // With a Pairs fault or none: the lyric text and the lines after it.
  std::vector<std::string> Text;
  std::vector<std::string> Pairs;
};

// Reads ALines, the entry's total being ATotal in the file's unit.
TKaraokeFile ParseKaraokeLines(const std::vector<std::string>& ALines, std::int64_t ATotal);
// A whole decimal integer, sign allowed, nothing else around it (a position or a count).
bool ParseKaraokeNumber(const std::string& AText, std::int64_t& AValue);
