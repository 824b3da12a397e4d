// The byte-wise RIFF/WAVE chunk scanner shared by the WAV reader and the WAV writer (which
// scans a file it appends to). It reads the source from its start, tolerates junk before
// "RIFF", chunk ids in either letter case and a pad byte after an odd-sized chunk, and
// stops with the source at the first byte of the "data" body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Reads up to n bytes into dst, returning how many were read; fewer means the source ended.
using TRiffRead = std::function<std::size_t(std::uint8_t* ADst, std::size_t AN)>;

// What a "fmt " body means for the rest of the scan.
enum class TRiffFmtAction { Stop, NoFact, NeedFact };
using TRiffFmtEvaluate = std::function<TRiffFmtAction(const std::vector<std::uint8_t>& ABody)>;

struct TRiffWaveScan {
  bool Found = false;             // a "data" chunk header was reached
  std::vector<std::uint8_t> Fmt;  // the "fmt " body
  bool HasFact = false;
  std::uint32_t Fact = 0;            // first four bytes of the "fact" body
  std::uint64_t FactOffset = 0;      // file offset of that value
  std::uint32_t DataSize = 0;        // as the "data" header says
  std::uint64_t DataSizeOffset = 0;  // file offset of that field
  std::uint64_t DataOffset = 0;      // file offset of the data body
};

// Two ids match when every byte is equal or differs by 32 (ASCII letter case).
bool Compare4(const std::uint8_t* AWindow, const char* AId);

// Scans until a "data" header, a chunk that would end beyond `limit` bytes from the start,
// the end of the source, or an evaluation saying Stop. Only chunk headers and the bodies of
// "fmt " and "fact" are kept; other bodies are read past.
TRiffWaveScan ScanRiffWave(const TRiffRead& ARead, std::uint64_t ALimit, const TRiffFmtEvaluate& AEvaluate);

// Whether a "data" chunk of `dataSize` bytes whose body starts at `dataOffset`, with `held`
// bytes of the file after its header, is the file's last and runs to its end: it claims more
// than the file holds (0xFFFFFFFF included, as a writer to a pipe leaves it, however much the
// file holds), or 0 while the RIFF size is still as a writer left it before writing any sample
// (0, 0xFFFFFFFF, or ending at the data header). The same rule as the platform's RIFF reader;
// a RIFF size not known (bytes before "RIFF") is taken as written.
bool WaveDataRunsToEnd(std::optional<std::uint32_t> ARiffSize, std::uint32_t ADataSize, std::uint64_t ADataOffset,
                       std::uint64_t AHeld);
