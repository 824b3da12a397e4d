/*
 * Implements the player behind the library's 22 functions, where each public call takes FLock and
 * then works on the one TMidiSequencer that CreateForm makes and that DestroyForm or the
 * destructor releases. LoadMidiFile reads a path from the path file and parses it into a shared
 * TSmfFile. It builds TKarLyrics from that file and hands the song to the sequencer, and the
 * length, position and lyric calls then read from these. The device choice is kept as indices into
 * FDeviceList, and the output opens lazily through OpenSelected, at play or at ResetDevNr while a
 * file plays. The name, selection and row calls are cursors that step one on per call and restart
 * at GetNumDevs, ResetDevNr or GetRows.
 */
#include "platform/midi/MelodexPlayer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/midi/MidiText.h"

namespace velmor::midi {
namespace {

// Only the first line is wanted, so at most 64 KiB are read and the line is found within them.
constexpr std::size_t KMaxPathFileBytes = 64 * 1024;

std::u16string Text(const std::string& AUtf8) { return Utf8ToUtf16(AUtf8); }

// The test ignores case, so "song.KAR" counts, and a path shorter than four characters never does.
bool NamedKar(const std::string& APath) {
  if (APath.size() < 4) return false;
  std::string ext = APath.substr(APath.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".kar";
}

// Rounds to the nearest millisecond and caps at the largest int32. For example, 1499 µs gives
// (1499+500)/1000 = 1 ms and 1500 µs gives 2 ms.
int Ms(std::int64_t AUs) {
  std::int64_t ms = (AUs + 500) / 1000;
  return static_cast<int>(std::min<std::int64_t>(ms, 0x7FFFFFFF));
}

}  // namespace

// A set VELMOR_TEMP_DIR wins outright: if it is not a directory the answer is empty, with no fall
// back to TMPDIR. Here stat follows a link, unlike the check on the per-user folder below.
std::string MelodexPathFile() {
  struct stat st {};
  if (const char* dir = std::getenv("VELMOR_TEMP_DIR"); dir && *dir)
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) ? std::string(dir) + "/VelmorM4MidiFile.txt" : "";
  const char* tmp = std::getenv("TMPDIR");
  // The effective uid is part of the name, so uid 1000 with no TMPDIR gives /tmp/velmormini-1000.
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmormini-" + std::to_string(::geteuid());
  // lstat: whoever owns a folder of that name decides what it names.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "";
  return folder + "/VelmorM4MidiFile.txt";
}

// gcount trims the buffer to the bytes that actually arrived, so an empty file gives an empty line
// and true.
bool ReadFirstLine(const std::string& APath, std::string& ALine) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return false;
  std::string bytes(KMaxPathFileBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
  // After a UTF-16 mark the remaining bytes are paired into code units in the order the mark
  // gives. A lone trailing byte is left out by the i + 1 bound, and the text is turned into UTF-8
  // before the line is cut.
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    bool little = bytes[0] == '\xFF';
    std::u16string wide;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
      auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
      wide.push_back(static_cast<char16_t>(hi << 8 | lo));
    }
    bytes = Utf16ToUtf8(wide);
  } else if (starts("\xEF\xBB\xBF")) {
    bytes.erase(0, 3);
  }
  // Cuts at the first CR or LF, so both line-end styles work. With neither, find_first_of gives
  // npos and the whole text is the line.
  ALine = bytes.substr(0, bytes.find_first_of("\r\n"));
  return true;
}

TMelodexPlayer::TMelodexPlayer(IMidiClock& AClock, IMidiDevices& ADevices, std::function<std::string()> APathFile)
    : FClock(AClock), FDevices(ADevices), FPathFile(std::move(APathFile)) {}

TMelodexPlayer::~TMelodexPlayer() {
  std::lock_guard lock(FLock);
  Release();
}

// Stop runs before the output is detached so that its note-offs still reach the device. The
// detached output is destroyed at the end of the block, after the sequencer. The device list and
// volume are left as they are.
void TMelodexPlayer::Release() {
  if (FSequencer) {
    FSequencer->Stop();
    auto output = FSequencer->SetOutput(nullptr);
    FSequencer.reset();
  }
  FOpen = -1;
  FSong.reset();
  FLyrics = {};
  FFileName.clear();
  FExecuted.clear();
  FRowCursor = -1;
}

// An earlier player is released first, so a repeated call starts fresh. The volume survives from
// before, and no device opens until a play or ResetDevNr.
int TMelodexPlayer::CreateForm() {
  std::lock_guard lock(FLock);
  Release();
  FSequencer = std::make_unique<TMidiSequencer>(FClock);
  FSequencer->SetVolume(FVolume);
  FDeviceList = FDevices.List();
  FNameCursor = FSelectCursor = -1;
  FSelected = 0;
  return 1;
}

// Answers 1 only when a sequencer existed, so a second DestroyForm answers 0.
int TMelodexPlayer::DestroyForm() {
  std::lock_guard lock(FLock);
  bool created = FSequencer != nullptr;
  Release();
  return created ? 1 : 0;
}

// Gives the count less one: the synth plus two ALSA ports gives 2. FSelected is not touched by the
// refresh.
int TMelodexPlayer::GetNumDevs() {
  std::lock_guard lock(FLock);
  FDeviceList = FDevices.List();
  FNameCursor = -1;
  return static_cast<int>(FDeviceList.size()) - 1;
}

// The cursor stops at count, so calls past the end keep giving "" and the int never runs on.
std::u16string TMelodexPlayer::GetDevName() {
  std::lock_guard lock(FLock);
  int count = static_cast<int>(FDeviceList.size());
  FNameCursor = std::min(FNameCursor + 1, count);
  return FNameCursor < count ? Text(FDeviceList[static_cast<std::size_t>(FNameCursor)].Name) : u"";
}

// With three devices, the first three calls select 0, 1 and 2. The fourth answers 0 and leaves 2
// chosen.
int TMelodexPlayer::SetMPlayDev() {
  std::lock_guard lock(FLock);
  int count = static_cast<int>(FDeviceList.size());
  FSelectCursor = std::min(FSelectCursor + 1, count);
  if (FSelectCursor >= count) return 0;
  FSelected = FSelectCursor;
  return 1;
}

// Nothing changes at once unless an output is open for a device other than the chosen one. During
// play or pause the chosen device is opened and swapped in. Otherwise the old output is dropped,
// and FOpen -1 makes the next PlayMidiFile open the chosen one.
int TMelodexPlayer::ResetDevNr() {
  std::lock_guard lock(FLock);
  FNameCursor = FSelectCursor = -1;
  if (FSequencer && FOpen >= 0 && FOpen != FSelected) {
    TMidiPlayState state = FSequencer->State();
    if (state == TMidiPlayState::Playing || state == TMidiPlayState::Paused) {
      OpenSelected();
    } else {
      auto closed = FSequencer->SetOutput(nullptr);
      FOpen = -1;
    }
  }
  return 1;
}

// Requires FLock held and FSequencer present. A selection beyond the list, or a failed open, sets
// FDeviceError and installs a null output, so afterwards the sequencer has an output and FOpen
// equals FSelected.
void TMelodexPlayer::OpenSelected() {
  std::unique_ptr<IMidiOutput> output;
  FDeviceError.clear();
  if (FSelected < static_cast<int>(FDeviceList.size()))
    output = FDevices.Open(FDeviceList[static_cast<std::size_t>(FSelected)], FDeviceError);
  else
    FDeviceError = "no MIDI output device";
  if (!output) output = std::make_unique<TMidiNullOutput>();
  // The old device closes here, after the sequencer has silenced it and let it go.
  auto old = FSequencer->SetOutput(std::move(output));
  FOpen = FSelected;
}

// The old song is taken from the sequencer, which stops it, and everything derived from it is
// cleared before the new path is read. A failed load therefore leaves no song, and FExecuted holds
// the reason.
int TMelodexPlayer::LoadMidiFile() {
  std::lock_guard lock(FLock);
  if (!FSequencer) {
    FExecuted = "The MIDI player is not started.";
    return 0;
  }
  FSequencer->SetSong(nullptr);
  FSong.reset();
  FLyrics = {};
  FFileName.clear();
  FRowCursor = -1;
  std::string pathFile = FPathFile ? FPathFile() : "";
  std::string path;
  if (pathFile.empty() || !ReadFirstLine(pathFile, path)) {
    FExecuted = "Cannot read the MIDI path file " + pathFile;
    return 0;
  }
  // FSong, the sequencer and the file name are set only after both the parse and the lyrics have
  // succeeded, so an exception leaves nothing half-loaded.
  try {
    auto song = std::make_shared<const TSmfFile>(LoadSmfFile(path));
    FLyrics = TKarLyrics(*song, NamedKar(path));
    FSong = song;
    FSequencer->SetSong(song);
    FFileName = path;
    FExecuted = "Yes";
    return 1;
  } catch (const ESmfError& e) {
    FExecuted = e.what();
  } catch (const std::exception& e) {
    FExecuted = std::string("Cannot load ") + path + ": " + e.what();
  }
  return 0;
}

std::u16string TMelodexPlayer::Executed() {
  std::lock_guard lock(FLock);
  return Text(FExecuted);
}

// Requires FLock held, and gives 0 while no song is loaded.
int TMelodexPlayer::LengthMs() const { return FSong ? Ms(FSong->LengthUs) : 0; }

int TMelodexPlayer::GetLength() {
  std::lock_guard lock(FLock);
  return LengthMs();
}

std::u16string TMelodexPlayer::MidiFileName() {
  std::lock_guard lock(FLock);
  return Text(FFileName);
}

int TMelodexPlayer::GetRows() {
  std::lock_guard lock(FLock);
  // Restarting the cursor here makes the following GetLyricsRow calls begin at row 0.
  FRowCursor = -1;
  return static_cast<int>(FLyrics.Rows().size());
}

// Gives the index of the row now current, which SendRowText then reads, or -1 past the end. With
// two rows the calls answer 0, 1, -1, -1 and so on.
int TMelodexPlayer::GetLyricsRow() {
  std::lock_guard lock(FLock);
  int rows = static_cast<int>(FLyrics.Rows().size());
  FRowCursor = std::min(FRowCursor + 1, rows);
  return FRowCursor < rows ? FRowCursor : -1;
}

std::u16string TMelodexPlayer::SendRowText() {
  std::lock_guard lock(FLock);
  int rows = static_cast<int>(FLyrics.Rows().size());
  // Gives "" before the first GetLyricsRow and once the cursor is past the last row.
  return FRowCursor >= 0 && FRowCursor < rows ? FLyrics.Rows()[static_cast<std::size_t>(FRowCursor)] : u"";
}

int TMelodexPlayer::PlayMidiFile() {
  std::lock_guard lock(FLock);
  if (!FSequencer || !FSong) return 0;
  TMidiPlayState state = FSequencer->State();
  // Play starts only from Stopped or Paused, so Playing and Ended are refused here.
  if (state != TMidiPlayState::Stopped && state != TMidiPlayState::Paused) return 0;
  if (FOpen != FSelected || !FSequencer->HasOutput()) OpenSelected();
  // Playing on the silent stand-in would look like playing: the caller is told instead.
  if (!FDeviceError.empty()) {
    FExecuted = FDeviceError;
    return 0;
  }
  // The volume is set again just before play, and SetVolume does nothing when the step is
  // unchanged.
  FSequencer->SetVolume(FVolume);
  return FSequencer->Play() ? 1 : 0;
}

int TMelodexPlayer::PauseMidiFile() {
  std::lock_guard lock(FLock);
  return FSequencer && FSequencer->Pause() ? 1 : 0;
}

int TMelodexPlayer::StopMidiFile() {
  std::lock_guard lock(FLock);
  return FSequencer && FSequencer->Stop() ? 1 : 0;
}

int TMelodexPlayer::MPosition() {
  std::lock_guard lock(FLock);
  if (!FSequencer || !FSong) return 0;
  std::int64_t us = FSequencer->PositionUs();
  // At the end the answer is exactly the rounded length, matching MPositionMax. Before that,
  // microseconds are truncated and the min keeps the answer within the rounded length. With a
  // length of 1,999,600 µs the maximum is 2000, and a position of 1,999,500 µs gives 1999.
  if (us >= FSong->LengthUs) return LengthMs();
  return std::min(static_cast<int>(us / 1000), LengthMs());
}

int TMelodexPlayer::MPositionMax() {
  std::lock_guard lock(FLock);
  return LengthMs();
}

int TMelodexPlayer::PlayedLngd() {
  std::lock_guard lock(FLock);
  // Stopped gives 0. Paused holds the sung length at the pause point, and Ended counts every
  // syllable because its position is the song length.
  if (!FSequencer || !FSong || FSequencer->State() == TMidiPlayState::Stopped) return 0;
  return FLyrics.SungLength(FSequencer->PositionUs());
}

int TMelodexPlayer::GetMPlayVol() {
  std::lock_guard lock(FLock);
  return FVolume;
}

int TMelodexPlayer::IncreaseVol() {
  std::lock_guard lock(FLock);
  // At the bound the call answers 0 and changes nothing. A new step reaches the sequencer at once
  // if one exists, and otherwise at CreateForm.
  if (FVolume >= KMidiMaxVolume) return 0;
  ++FVolume;
  if (FSequencer) FSequencer->SetVolume(FVolume);
  return 1;
}

int TMelodexPlayer::DecreaseVol() {
  std::lock_guard lock(FLock);
  if (FVolume <= 0) return 0;
  --FVolume;
  if (FSequencer) FSequencer->SetVolume(FVolume);
  return 1;
}

int TMelodexPlayer::SelectedDevice() {
  std::lock_guard lock(FLock);
  return FSelected;
}

int TMelodexPlayer::OpenDevice() {
  std::lock_guard lock(FLock);
  return FOpen;
}

std::string TMelodexPlayer::DeviceError() {
  std::lock_guard lock(FLock);
  return FDeviceError;
}

}  // namespace velmor::midi
