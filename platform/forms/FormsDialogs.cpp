/*
 * Implements the dialog interface twice. TFQtDialogs maps the enums onto QMessageBox and
 * QFileDialog. TFScriptedDialogs pops prepared answers from a queue and logs each question.
 * Dialogs() creates a Qt instance titled with the application name on first use, and SetDialogs
 * swaps in another under a mutex. ShowMessage, MessageDlg and TFFileDialog::Execute all go through
 * whichever one is installed.
 */
#include "platform/forms/FormsDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <mutex>

namespace {

std::mutex GDialogsMutex;
std::shared_ptr<TFDialogs> GDialogs;

// Always yields at least one part: an empty text gives one empty string, and "a||b" gives "a", "",
// "b".
std::vector<std::string> Split(const std::string& AText, char ASep) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (;;) {
    const auto at = AText.find(ASep, from);
    parts.push_back(AText.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return parts;
}

}  // namespace

std::string FiltersToQt(const std::string& AFilter) {
  const auto parts = Split(AFilter, '|');
  std::string out;
  // Reads description/pattern pairs, and a trailing description without patterns is dropped.
  // Example: "Audio|*.wav;;*.ogg|Odd" gives "Audio (*.wav *.ogg)".
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns;
    for (const auto& p : Split(parts[i + 1], ';')) {
      if (p.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      patterns += p;
    }
    // A pair whose patterns are all empty is skipped entirely, which shifts the 1-based positions
    // of the filters after it.
    if (patterns.empty()) continue;
    if (!out.empty()) out += ";;";
    out += parts[i] + " (" + patterns + ")";
  }
  return out;
}

TFQtDialogs::TFQtDialogs(std::string ATitle, QWidget* AParent) : FTitle(std::move(ATitle)), FParent(AParent) {}

TFModalResult TFQtDialogs::MessageBox(const std::string& AText, TFMsgButtons AButtons, TFMsgType AType) {
  QMessageBox box(FParent);
  box.setWindowTitle(QString::fromStdString(FTitle));
  box.setText(QString::fromStdString(AText));
  switch (AType) {
    case mtInformation: box.setIcon(QMessageBox::NoIcon); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
  }
  switch (AButtons) {
    case mbOK: box.setStandardButtons(QMessageBox::Ok); break;
    case mbYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case mbYesNoCancel: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
  }
  // exec runs a nested loop: timers and posted events go on being delivered.
  switch (box.exec()) {
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    case QMessageBox::Cancel: return mrCancel;
    // Any other result, such as a box closed without pressing a button, maps to the answer Esc
    // would give: OK, No or Cancel.
    default: return AButtons == mbOK ? mrOk : AButtons == mbYesNo ? mrNo : mrCancel;
  }
}

TFFileDialogAnswer TFQtDialogs::FileDialog(const TFFileDialogRequest& ARequest) {
  QFileDialog dialog(FParent, QString::fromStdString(ARequest.Title), QString::fromStdString(ARequest.InitialDir));
  dialog.setAcceptMode(ARequest.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(ARequest.Save          ? QFileDialog::AnyFile
                     : ARequest.MultiSelect ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
  // Each save of the program asks itself before it replaces a file.
  if (ARequest.Save) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // The Qt string is split again so that positions in this list line up with the 1-based
  // FilterIndex.
  const QStringList filters = QString::fromStdString(FiltersToQt(ARequest.Filter)).split(";;", Qt::SkipEmptyParts);
  dialog.setNameFilters(filters);
  if (ARequest.FilterIndex >= 1 && ARequest.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[ARequest.FilterIndex - 1]);
  if (!ARequest.DefaultExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(ARequest.DefaultExt));
  if (!ARequest.FileName.empty()) dialog.selectFile(QString::fromStdString(ARequest.FileName));
  TFFileDialogAnswer answer;
  if (dialog.exec() != QDialog::Accepted) return answer;
  answer.Accepted = true;
  for (const auto& f : dialog.selectedFiles()) answer.Files.push_back(f.toStdString());
  // indexOf gives -1 when the chosen filter is not in the list, which leaves 0, so the requested
  // index is kept.
  answer.FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  if (answer.FilterIndex < 1) answer.FilterIndex = ARequest.FilterIndex;
  return answer;
}

void TFScriptedDialogs::Answer(TAnswer AAnswer, std::function<void()> AWhileOpen) {
  FScript.push_back({std::move(AAnswer), std::move(AWhileOpen)});
}

TFScriptedDialogs::TStep TFScriptedDialogs::Next() {
  // An exhausted script yields a default step whose variant holds mrNone, which both callers treat
  // as unscripted.
  if (FScript.empty()) return {};
  TStep step = std::move(FScript.front());
  FScript.pop_front();
  // The hook runs before the answer is returned, just as code running while a real box was open
  // would.
  if (step.WhileOpen) step.WhileOpen();
  return step;
}

TFModalResult TFScriptedDialogs::MessageBox(const std::string& AText, TFMsgButtons AButtons, TFMsgType) {
  FAsked.push_back({AText, AButtons, false});
  const TStep step = Next();
  // A file-dialog answer, or mrNone, scripted for a message box falls through to the Esc result.
  if (const auto* result = std::get_if<TFModalResult>(&step.Answer); result && *result != mrNone) return *result;
  // Unscripted: the box is closed as its Esc key would.
  return AButtons == mbOK ? mrOk : AButtons == mbYesNo ? mrNo : mrCancel;
}

TFFileDialogAnswer TFScriptedDialogs::FileDialog(const TFFileDialogRequest& ARequest) {
  // A file dialog is logged by its filter, with mbOK recorded as its buttons.
  FAsked.push_back({ARequest.Filter, mbOK, true});
  const TStep step = Next();
  if (const auto* answer = std::get_if<TFFileDialogAnswer>(&step.Answer)) return *answer;
  return {};
}

std::vector<std::string> TFScriptedDialogs::Messages() const {
  std::vector<std::string> texts;
  for (const auto& a : FAsked)
    if (!a.FileDialog) texts.push_back(a.Text);
  return texts;
}

TFDialogs& Dialogs() {
  std::lock_guard lock(GDialogsMutex);
  // Created on first use, with no parent widget.
  if (!GDialogs) GDialogs = std::make_shared<TFQtDialogs>(QApplication::applicationName().toStdString());
  return *GDialogs;
}

std::shared_ptr<TFDialogs> SetDialogs(std::shared_ptr<TFDialogs> ADialogs) {
  std::lock_guard lock(GDialogsMutex);
  // Returns the old instance so a test can put it back; a null argument makes the next Dialogs()
  // call create a fresh Qt one.
  auto previous = std::move(GDialogs);
  GDialogs = std::move(ADialogs);
  return previous;
}

void ShowMessage(const std::string& AText) { Dialogs().MessageBox(AText, mbOK, mtInformation); }

TFModalResult MessageDlg(const std::string& AText, TFMsgType AType, TFMsgButtons AButtons) {
  return Dialogs().MessageBox(AText, AButtons, AType);
}

bool TFFileDialog::Execute() {
  const TFFileDialogAnswer answer =
      Dialogs().FileDialog({Save, "", Filter, FilterIndex, MultiSelect, InitialDir, FileName, DefaultExt});
  // Files, FileName and FilterIndex change only on acceptance, so a cancel keeps the previous
  // choice.
  if (answer.Accepted) {
    Files = answer.Files;
    FileName = Files.empty() ? std::string() : Files.front();
    FilterIndex = answer.FilterIndex;
  }
  if (OnClose) OnClose();
  return answer.Accepted;
}
