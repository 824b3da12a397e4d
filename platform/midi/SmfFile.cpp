/*
 * Parses a Standard MIDI File held in memory into a TSmfFile. ParseSmf unwraps an RMID container
 * if there is one, reads and checks the MThd header, then hands each MTrk chunk to TParser, which
 * appends its events to the file's shared event and payload lists; other chunks are skipped. Every
 * read goes through a TReader bound to one span, so no length can reach past its chunk, and every
 * failure raises ESmfError through Fail. Once all tracks are in, events are sorted by tick and
 * given times from a tempo map built from their tempo events.
 */
#include "platform/midi/SmfFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/midi/SmfTempoMap.h"

namespace velmor::midi {
namespace {

[[noreturn]] void Fail(const std::string& AWhat) { throw ESmfError(AWhat); }

// Reads forward through one checked span; every read says what it needs first.
class TReader {
 public:
  TReader(std::span<const std::uint8_t> AData, std::string AWhere) : FData(AData), FWhere(std::move(AWhere)) {}

  std::size_t Remaining() const { return FData.size() - FPos; }
  std::size_t Position() const { return FPos; }
  bool AtEnd() const { return FPos == FData.size(); }

  // Fails with the reader's place, the byte position and the bytes left when fewer than ABytes
  // remain; every read below calls it before touching FData.
  void Need(std::size_t ABytes, const char* AWhat) const {
    if (ABytes > Remaining())
      Fail(FWhere + ": " + AWhat + " of " + std::to_string(ABytes) + " bytes at byte " + std::to_string(FPos) +
           " runs past the end (" + std::to_string(Remaining()) + " bytes left)");
  }
  std::uint8_t Peek(const char* AWhat) const {
    Need(1, AWhat);
    return FData[FPos];
  }
  std::uint8_t U8(const char* AWhat) {
    Need(1, AWhat);
    return FData[FPos++];
  }
  std::uint32_t BE(std::size_t ABytes, const char* AWhat) {
    Need(ABytes, AWhat);
    std::uint32_t v = 0;
    // Big-endian: 00 00 01 E0 reads as 480.
    for (std::size_t i = 0; i < ABytes; ++i) v = v << 8 | FData[FPos++];
    return v;
  }
  std::uint32_t LE32(const char* AWhat) {
    Need(4, AWhat);
    std::uint32_t v = 0;
    // Little-endian, as RIFF stores sizes: 10 00 00 00 reads as 16.
    for (int i = 3; i >= 0; --i) v = v << 8 | FData[FPos + static_cast<std::size_t>(i)];
    FPos += 4;
    return v;
  }
  // A variable-length quantity: at most four bytes, as the format allows.
  std::uint32_t Vlq(const char* AWhat) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      // Seven bits per byte, with the high bit set on all but the last: 81 00 reads as 128. Four
      // bytes allow at most 0x0FFFFFFF.
      std::uint8_t b = U8(AWhat);
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    Fail(FWhere + ": " + AWhat + " at byte " + std::to_string(FPos - 4) + " is longer than four bytes");
  }
  std::span<const std::uint8_t> Take(std::size_t ABytes, const char* AWhat) {
    Need(ABytes, AWhat);
    auto part = FData.subspan(FPos, ABytes);
    FPos += ABytes;
    return part;
  }
  bool TakeTag(const char* ATag) {
    // A missing tag leaves the position as it was and only returns false, so the caller decides
    // what follows.
    if (Remaining() < 4 || std::memcmp(FData.data() + FPos, ATag, 4) != 0) return false;
    FPos += 4;
    return true;
  }
  const std::string& Where() const { return FWhere; }

 private:
  std::span<const std::uint8_t> FData;
  std::size_t FPos = 0;
  std::string FWhere;
};

std::string Hex(std::uint8_t AByte) {
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[AByte >> 4] + digits[AByte & 15];
}

class TParser {
 public:
  explicit TParser(TSmfFile& AFile) : FFile(AFile) {}

  // Tracks are numbered from zero here and from one in messages. Running status holds the last
  // channel status; meta and system exclusive events clear it, so a data byte straight after them
  // fails.
  void Track(std::span<const std::uint8_t> AChunk, std::uint16_t ATrack) {
    TReader r(AChunk, "Track " + std::to_string(ATrack + 1));
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (!r.AtEnd()) {
      tick += r.Vlq("delta time");
      // Peeked, not read: under running status this byte is the message's first data byte and must
      // stay for DataByte.
      std::uint8_t status = r.Peek("event");
      if (status < 0x80) {
        if (!running)
          Fail(r.Where() + ": data byte " + Hex(status) + " without a status at byte " + std::to_string(r.Position()));
        status = running;
      } else {
        r.U8("status");
      }
      TSmfEvent e;
      e.Tick = tick;
      e.Track = ATrack;
      e.Status = status;
      if (status < 0xF0) {
        running = status;
        std::uint8_t kind = status & 0xF0;
        e.Data1 = DataByte(r);
        // Program change and channel pressure carry one data byte; every other channel message
        // carries two.
        if (kind != 0xC0 && kind != 0xD0) e.Data2 = DataByte(r);
        FFile.Events.push_back(e);
      } else if (status == 0xFF) {
        running = 0;
        std::uint8_t type = r.U8("meta event type");
        std::uint32_t length = r.Vlq("meta event length");
        // The whole meta event is consumed first, so types not kept below are skipped cleanly.
        auto data = r.Take(length, "meta event");
        if (type == 0x2F) {
          e.Kind = TSmfEventKind::EndOfTrack;
          FFile.Events.push_back(e);
          return;  // what follows the end of track is not part of it
        }
        if (type == 0x51) {
          if (length < 3) Fail(r.Where() + ": tempo event of " + std::to_string(length) + " bytes");
          e.Kind = TSmfEventKind::Tempo;
          // Three bytes big-endian, any extra bytes ignored: 07 A1 20 gives 500000.
          e.Tempo = static_cast<std::uint32_t>(data[0]) << 16 | data[1] << 8 | data[2];
          FFile.Events.push_back(e);
        } else if (type >= 1 && type <= 7) {
          e.Kind = TSmfEventKind::Text;
          e.Status = type;
          e.Payload = AddPayload(std::string(data.begin(), data.end()));
          FFile.Events.push_back(e);
        }
      } else if (status == 0xF0 || status == 0xF7) {
        running = 0;
        std::uint32_t length = r.Vlq("system exclusive length");
        auto data = r.Take(length, "system exclusive message");
        // The file stores an F0 message without its F0, so it is put back; an F7 escape's bytes
        // are kept exactly as stored.
        std::string bytes = status == 0xF0 ? std::string(1, '\xF0') : std::string();
        bytes.append(data.begin(), data.end());
        e.Kind = TSmfEventKind::SysEx;
        e.Payload = AddPayload(std::move(bytes));
        FFile.Events.push_back(e);
      } else {
        // The remaining system statuses, 0xF1 to 0xFE, cannot appear in a file.
        Fail(r.Where() + ": status " + Hex(status) + " at byte " + std::to_string(r.Position() - 1) +
             " does not belong in a file");
      }
    }
    // A track without its end-of-track event ends with its chunk.
    TSmfEvent end;
    end.Tick = tick;
    end.Track = ATrack;
    end.Kind = TSmfEventKind::EndOfTrack;
    FFile.Events.push_back(end);
  }

 private:
  static std::uint8_t DataByte(TReader& r) {
    std::uint8_t b = r.U8("channel message");
    if (b & 0x80)
      Fail(r.Where() + ": status " + Hex(b) + " inside a channel message at byte " + std::to_string(r.Position() - 1));
    return b;
  }

  // Returns the new payload's index, which the event keeps in Payload.
  std::uint32_t AddPayload(std::string ABytes) {
    FFile.Payloads.push_back(std::move(ABytes));
    return static_cast<std::uint32_t>(FFile.Payloads.size() - 1);
  }

  TSmfFile& FFile;
};

// The MIDI data of a RIFF "RMID" file: its "data" chunk.
std::span<const std::uint8_t> RiffMidiData(std::span<const std::uint8_t> AData) {
  TReader file(AData, "RIFF file");
  // ParseSmf has already checked this tag, so its result is not needed.
  file.TakeTag("RIFF");
  std::uint32_t size = file.LE32("RIFF size");
  // The declared size must fit in what follows; this gives a plainer message than Take would.
  if (size > file.Remaining())
    Fail("RIFF file: its size of " + std::to_string(size) + " bytes runs past the end (" +
         std::to_string(file.Remaining()) + " bytes left)");
  TReader riff(file.Take(size, "RIFF chunk"), "RIFF file");
  if (!riff.TakeTag("RMID")) Fail("Not a MIDI file: a RIFF file of another type");
  while (riff.Remaining() >= 8) {
    bool isData = riff.TakeTag("data");
    // Any other chunk's name is skipped here, and its body below.
    if (!isData) riff.Take(4, "chunk name");
    std::uint32_t length = riff.LE32("chunk size");
    auto body = riff.Take(length, "chunk");
    if (isData) return body;
    // RIFF pads odd-length chunks to an even size; the pad is skipped only when a byte remains for
    // it.
    if (length & 1 && riff.Remaining() > 0) riff.Take(1, "pad byte");
  }
  Fail("RIFF MIDI file without a data chunk");
}

}  // namespace

TSmfFile ParseSmf(std::span<const std::uint8_t> AData) {
  if (AData.size() > KSmfMaxFileBytes) Fail("The file is larger than " + std::to_string(KSmfMaxFileBytes) + " bytes");
  // An RMID file is replaced by its data chunk, which is then parsed as a plain file.
  if (AData.size() >= 4 && std::memcmp(AData.data(), "RIFF", 4) == 0) AData = RiffMidiData(AData);

  TReader r(AData, "MIDI file");
  if (!r.TakeTag("MThd")) Fail("Not a MIDI file: no MThd header");
  std::uint32_t headerBytes = r.BE(4, "header size");
  if (headerBytes < 6) Fail("MIDI file: header of " + std::to_string(headerBytes) + " bytes, 6 needed");
  // A header longer than six bytes is allowed; its extra bytes go unread with the rest of the
  // chunk.
  TReader header(r.Take(headerBytes, "header"), "MIDI header");
  TSmfFile file;
  file.Format = static_cast<std::uint16_t>(header.BE(2, "format"));
  file.Tracks = static_cast<std::uint16_t>(header.BE(2, "track count"));
  file.Division = static_cast<std::uint16_t>(header.BE(2, "division"));
  if (file.Format > 1) Fail("MIDI file format " + std::to_string(file.Format) + " is not supported");
  if (file.Tracks == 0) Fail("MIDI file without tracks");
  if (file.Division & 0x8000) {
    // With bit 15 set, the high byte is minus the frame rate in two's complement: 0xE728 has 0xE7
    // = -25, so 25 frames per second, and 0x28 = 40 ticks per frame.
    int fps = -static_cast<int>(static_cast<std::int8_t>(file.Division >> 8));
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
      Fail("MIDI file: SMPTE rate of " + std::to_string(fps) + " frames per second");
    if ((file.Division & 0xFF) == 0) Fail("MIDI file: SMPTE division of 0 ticks per frame");
  } else if (file.Division == 0) {
    Fail("MIDI file: division of 0 ticks per quarter note");
  }

  TParser parser(file);
  std::uint16_t track = 0;
  while (track < file.Tracks) {
    if (r.AtEnd())
      Fail("MIDI file ends after " + std::to_string(track) + " of " + std::to_string(file.Tracks) + " tracks");
    // Chunks other than MTrk are skipped and do not count as tracks; the loop ends once the
    // header's number of tracks is read, so anything after them is ignored.
    bool isTrack = r.TakeTag("MTrk");
    if (!isTrack) r.Take(4, "chunk name");
    std::uint32_t length = r.BE(4, "chunk size");
    auto chunk = r.Take(length, isTrack ? "track chunk" : "chunk");
    if (isTrack) parser.Track(chunk, track++);
  }

  // A stable sort keeps events of one tick in the order they were appended: tracks in file order,
  // and each track's events as read.
  std::stable_sort(file.Events.begin(), file.Events.end(),
                   [](const TSmfEvent& a, const TSmfEvent& b) { return a.Tick < b.Tick; });
  // After the sort, tempo events come in tick order, as AddTempo requires; the map is complete
  // before any time is computed.
  TSmfTempoMap tempo(file.Division);
  for (const TSmfEvent& e : file.Events)
    if (e.Kind == TSmfEventKind::Tempo) tempo.AddTempo(e.Tick, e.Tempo);
  for (TSmfEvent& e : file.Events) e.TimeUs = tempo.TimeUs(e.Tick);
  file.LengthUs = file.Events.empty() ? 0 : file.Events.back().TimeUs;
  return file;
}

TSmfFile LoadSmfFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) Fail("Cannot open " + APath);
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg gives -1 when the size cannot be found.
  if (size < 0) Fail("Cannot read " + APath);
  // Checked before the buffer is allocated, so an oversized file is never read.
  if (static_cast<std::uint64_t>(size) > KSmfMaxFileBytes)
    Fail("The file is larger than " + std::to_string(KSmfMaxFileBytes) + " bytes");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  // An empty file skips the read and then fails in ParseSmf for having no MThd header.
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) Fail("Cannot read " + APath);
  return ParseSmf(bytes);
}

}  // namespace velmor::midi
