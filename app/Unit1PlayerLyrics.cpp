// Lyrics window.
#include "app/Unit1Player.h"

#include <QByteArray>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/AppHelpers.h"
#include "app/AppKaraokeFile.h"
#include "app/AppPrompts.h"
#include "app/AppTextFile.h"
#include "app/MidiLibrary.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsColor.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsTicks.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

namespace {

constexpr TColor kMemoColor = 16646143;

// Length of a fragment in the memo's characters.
int FragmentLength(const std::string& AText) { return static_cast<int>(QString::fromStdString(AText).size()); }

}  // namespace

// Builds the karaoke file's name from the audio path and its extension without the leading dot,
// e.g. "/music/song.ogg" with ".ogg" gives "/music/song_ogg.skar"; an empty extension gives
// "/music/song_.skar".
std::string TForm1Player::KarFileOf(const std::string& APath, const std::string& AExt) {
  const fs::path path(APath);
  const std::string stem = (path.parent_path() / path.stem()).string();
  return stem + "_" + (AExt.empty() || AExt[0] != '.' ? AExt : AExt.substr(1)) + ".skar";
}

// Clamps both ends to the document. characterCount counts the final paragraph separator, so count
// - 1 is the last valid position. For "abc" the count is 4 and the end is 3, so start 2 with
// length 5 selects 2..3. A negative length selects nothing.
void TForm1Player::SelectMemoKar(int AStart, int ALength) {
  QTextCursor cursor = MemoKar->textCursor();
  const int end = std::max(0, MemoKar->document()->characterCount() - 1);
  const int from = std::clamp(AStart, 0, end);
  cursor.setPosition(from);
  cursor.setPosition(std::clamp(from + std::max(0, ALength), 0, end), QTextCursor::KeepAnchor);
  MemoKar->setTextCursor(cursor);
}

// Stops the timer and returns every karaoke counter and flag to its idle value, then empties the
// memo and both pair lists. The selection is reset before the clear so no stale highlight remains.
void TForm1Player::ClearAKar() {
  TimerAKar->SetEnabled(false);
  iPlayedTxt = 0;
  iWavPos = 0;
  iCorr = 0;
  iTxtCount = 0;
  PlayAKar = false;
  FAKarLastShown = false;
  sTxtCount = sSampCount = "0";
  SelectMemoKar(0, 0);
  MemoKar->clear();
  LBoxAddData.Clear();
  LBoxDataCopy.Clear();
}

// Does nothing unless the companion ".skar" file exists. Otherwise it resets the counters and
// parses the file against the track's total sample count.
void TForm1Player::LoadAKarFile(const std::string& APath, const std::string& AExt) {
  const std::string karFile = KarFileOf(APath, AExt);
  std::error_code ec;
  // Only a regular file: a FIFO of that name would never end the read.
  if (!fs::is_regular_file(karFile, ec)) return;
  sTxtCount = sSampCount = "0";
  iTxtCount = 0;
  PlayAKar = false;
  FAKarLastShown = false;
  LBoxAddData.Clear();
  // On a failed read the pair list stays empty and PlayAKar stays false, so the timer never
  // starts.
  if (!ReadTextLines(karFile, LBoxAddData.Items)) return;
  // For Ogg the total is scaled like the positions: 1000 × the packet count.
  const std::int64_t total = AExt == ".ogg" ? 1000 * iOggSampCnt : ALDSAudioPlayer.GetSamplesCount();
  const TKaraokeFile kar = ParseKaraokeLines(LBoxAddData.Items, total);
  std::string* const targets[] = {&sTxtCount, &sWCount, &sTotCount, &sSampCount, &sAddIndex};
  // Copies as many count strings as both sides hold, in this fixed order.
  for (std::size_t i = 0; i < kar.Counts.size() && i < std::size(targets); ++i) *targets[i] = kar.Counts[i];
  // These faults leave the memo as it was and load nothing.
  if (kar.Fault == TKaraokeFault::Header || kar.Fault == TKaraokeFault::Counts || kar.Fault == TKaraokeFault::Length) {
    sTxtCount = sSampCount = "0";
    iTxtCount = 0;
    LBoxAddData.Clear();
    return;
  }
  iTxtCount = kar.TextLines;
  QStringList text;
  for (const std::string& line : kar.Text) text << QString::fromStdString(line);
  MemoKar->setPlainText(text.join('\n'));
  // Text that parsed but whose pairs did not gets cleared again by ClearAKar.
  if (kar.Fault == TKaraokeFault::Pairs) {
    ClearAKar();
    return;
  }
  // The working list, eaten from the front by the timer: even entries hold times and odd entries
  // hold text fragments. LBoxDataCopy keeps the full list.
  LBoxAddData.Items = kar.Pairs;
  PanelSync->show();
  PanelKar->show();
  PanelEQ->hide();
  LBoxDataCopy.Items = kar.Pairs;
  SelectMemoKar(0, 0);
  MemoKar->setFocus();
  PlayAKar = true;
}

void TForm1Player::StartAKarTimer() {
  // Only starts when a karaoke is loaded, the memo holds text and the timer is not already
  // running.
  if (!PlayAKar || MemoKar->document()->isEmpty() || TimerAKar->GetEnabled()) return;
  iPlayedTxt = 0;
  iWavPos = 0;
  iCorr = 0;
  SelectMemoKar(0, 0);
  TimerAKar->SetEnabled(true);
}

std::int64_t TForm1Player::AKarPosition() {
  return sExt == ".ogg" ? 1000 * iOggCurSamp : ALDSAudioPlayer.GetCurrentSample();
}

void TForm1Player::ResumeAKar() {
  if (!PlayAKar) return;
  // The karaoke keeps Ogg positions as 1000 × packets; the player counts packets.
  if (sExt == ".ogg") {
    iOggCurSamp = iWavPos / 1000;
  } else if (ALDSAudioPlayer.GetCurrentSample() != iWavPos) {
    // A seek drops what the pause held: only a player that moved goes back.
    ALDSAudioPlayer.SetCurrentSample(iWavPos);
  }
  TimerAKar->SetEnabled(true);
}

// Compares the head pair's time against the shifted play position. Example: next 45000 and
// position 40000 with zero sync and correction gives now 40000, so it waits. At position 46000 it
// highlights that fragment. Fewer than two entries, or a time that will not parse, ends the
// karaoke.
void TForm1Player::TimerAKarTimer() {
  if (FAKarLastShown) {
    TimerAKar->SetEnabled(false);
    return;
  }
  if (LBoxAddData.Count() < 2) {
    ClearAKar();
    return;
  }
  std::int64_t next = 0;
  if (!ParseKaraokeNumber(LBoxAddData[0], next)) {
    ClearAKar();
    return;
  }
  const std::int64_t sync = TrackBarASync->GetPosition();
  const bool ogg = sExt == ".ogg";
  const std::int64_t position = AKarPosition();
  const std::int64_t now = position + sync + iCorr + (ogg ? 20000 : 0);
  // Saved every tick so ResumeAKar can seek back to it after a pause.
  iWavPos = position;
  if (next >= now) return;
  // Counted in QString units, the memo's positions, not UTF-8 bytes. "é" is 2 bytes but 1 unit.
  const int length = FragmentLength(LBoxAddData[1]);
  SelectMemoKar(iPlayedTxt, length);
  // Each fragment starts where the previous one ended, so the fragments highlight the text as
  // consecutive runs.
  iPlayedTxt += length;
  if (!PanelKar->isHidden()) MemoKar->setFocus();
  if (LBoxAddData.Count() > 2) {
    LBoxAddData.Delete(0);
    LBoxAddData.Delete(0);
  } else {
    // The last fragment stays highlighted; the timer has nothing more to show.
    FAKarLastShown = true;
    TimerAKar->SetEnabled(false);
  }
}

// Reads each row by advancing with GetLyricsRow and then taking its text. With no rows the karaoke
// panel stays hidden.
void TForm1Player::GetMidiLyrics() {
  MemoKar->clear();
  TMidiLibrary& midi = MidiLibrary();
  const int rows = midi.GetRows();
  if (rows <= 0) {
    PanelSync->show();
    PanelKar->hide();
    PanelEQ->hide();
    return;
  }
  QStringList text;
  for (int i = 0; i < rows; ++i) {
    midi.GetLyricsRow();
    text << QString::fromStdString(midi.SendRowText());
  }
  PanelSync->hide();
  PanelKar->show();
  PanelEQ->hide();
  MemoKar->setPlainText(text.join('\n'));
}

// Toggles between the equaliser and the lyrics. The sync panel is hidden beside the lyrics when
// MPlayCreated is set.
void TForm1Player::SpBtnViewTxtClick() {
  if (!PanelEQ->isHidden()) {
    PanelEQ->hide();
    PanelKar->show();
    PanelSync->setVisible(!MPlayCreated);
  } else {
    PanelSync->show();
    PanelEQ->show();
    PanelKar->hide();
  }
}

// Forces a ".txt" extension and asks before replacing a file. A final newline is added only to
// non-empty text. errno explains a failed write.
void TForm1Player::SpBtnSaveATxtClick() {
  SaveTextDlg.FileName.clear();
  if (!SaveTextDlg.Execute()) return;
  const std::string name = fs::path(SaveTextDlg.FileName).replace_extension(".txt").string();
  std::error_code ec;
  if (fs::exists(name, ec) &&
      MessageDlg(ReplaceFilePrompt(fs::path(name).filename().string()), mtConfirmation, mbYesNoCancel) != mrYes)
    return;
  const QString text = MemoKar->toPlainText();
  QByteArray bytes = text.toUtf8();
  if (!text.isEmpty()) bytes.append('\n');
  if (WriteFileReplacing(name, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) return;
  ShowMessage(WithReason("Cannot create " + name + ".", errno));
}

void TForm1Player::ColorBoxATxtChange() {
  const auto color = static_cast<TColor>(ColorBoxATxt->currentData().toLongLong());
  QPalette palette = MemoKar->palette();
  palette.setColor(QPalette::Text, ColorToQColor(color));
  MemoKar->setPalette(palette);
  // The style sheet sets the background and the text colour together, so both apply regardless of
  // the palette.
  MemoKar->setStyleSheet(
      QString("QPlainTextEdit { background-color: %1; color: %2; }").arg(Css(kMemoColor), Css(color)));
}

void TForm1Player::ComboBoxATxtChange() {
  bool ok = false;
  const int points = ComboBoxATxt->currentText().toInt(&ok);
  // Text that is not a number, or a size of zero or below, leaves the font unchanged.
  if (!ok || points <= 0) return;
  QFont font = MemoKar->font();
  font.setPointSize(points);
  MemoKar->setFont(font);
}

// The hint shows the position divided by 500, e.g. 3000 shows "6".
void TForm1Player::TrackBarASyncChange() { TrackBarASync->SetHint(std::to_string(TrackBarASync->GetPosition() / 500)); }

void TForm1Player::TrackBarASyncKeyDown(int& AKey, Qt::KeyboardModifiers) {
  // Key 39 adds 1000 to the position and key 37 subtracts 1000; other keys change nothing.
  if (AKey == 39) TrackBarASync->SetPosition(TrackBarASync->GetPosition() + 1000);
  if (AKey == 37) TrackBarASync->SetPosition(TrackBarASync->GetPosition() - 1000);
}
