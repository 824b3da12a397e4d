// Modal message boxes and file dialogs behind one interface.
//
// The real ones (TFQtDialogs) run Qt's nested loop while open, so timers and queued events
// keep being delivered meanwhile. Tests install a TFScriptedDialogs: it answers from its
// script in order, records every question, and can run code while a box "is open".
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class QWidget;

enum TFMsgButtons { mbOK, mbYesNo, mbYesNoCancel };
enum TFMsgType { mtInformation, mtConfirmation, mtWarning, mtError };
enum TFModalResult { mrNone, mrOk, mrCancel, mrYes, mrNo };

struct TFFileDialogRequest {
  bool Save = false;
  std::string Title;
  // Pairs of description and patterns: "AudioFiles|*.wav;*.ogg|PlayList (.slist)|*.slist".
  std::string Filter;
  int FilterIndex = 1;  // 1-based, as stored
  bool MultiSelect = false;
  std::string InitialDir;
  std::string FileName;
  std::string DefaultExt;
};

struct TFFileDialogAnswer {
  bool Accepted = false;
  std::vector<std::string> Files;
  int FilterIndex = 1;
};

class TFDialogs {
 public:
  virtual ~TFDialogs() = default;
  virtual TFModalResult MessageBox(const std::string& AText, TFMsgButtons AButtons, TFMsgType AType) = 0;
  virtual TFFileDialogAnswer FileDialog(const TFFileDialogRequest& ARequest) = 0;
};

class TFQtDialogs final : public TFDialogs {
 public:
  // Boxes are centred on the parent (may be null) and carry the title.
  explicit TFQtDialogs(std::string ATitle, QWidget* AParent = nullptr);
  void SetParent(QWidget* AParent) { FParent = AParent; }
  TFModalResult MessageBox(const std::string& AText, TFMsgButtons AButtons, TFMsgType AType) override;
  TFFileDialogAnswer FileDialog(const TFFileDialogRequest& ARequest) override;

 private:
  std::string FTitle;
  QWidget* FParent;
};

class TFScriptedDialogs final : public TFDialogs {
 public:
  struct TAsked {
    std::string Text;  // the message, or the file dialog's filter
    TFMsgButtons Buttons = mbOK;
    bool FileDialog = false;
  };
  using TAnswer = std::variant<TFModalResult, TFFileDialogAnswer>;

  // Runs while the next box is open (before it is answered), once.
  void Answer(TAnswer AAnswer, std::function<void()> AWhileOpen = {});
  TFModalResult MessageBox(const std::string& AText, TFMsgButtons AButtons, TFMsgType AType) override;
  TFFileDialogAnswer FileDialog(const TFFileDialogRequest& ARequest) override;

  const std::vector<TAsked>& Asked() const { return FAsked; }
  std::vector<std::string> Messages() const;
  std::size_t Unanswered() const { return FScript.size(); }
  void Clear() { FAsked.clear(); }

 private:
  struct TStep {
    TAnswer Answer;
    std::function<void()> WhileOpen;
  };
  TStep Next();

  std::deque<TStep> FScript;
  std::vector<TAsked> FAsked;
};

TFDialogs& Dialogs();
std::shared_ptr<TFDialogs> SetDialogs(std::shared_ptr<TFDialogs> ADialogs);

// A plain box with an OK button.
void ShowMessage(const std::string& AText);
TFModalResult MessageDlg(const std::string& AText, TFMsgType AType, TFMsgButtons AButtons);

// "Name|*.a;*.b|Other|*.c" as Qt's "Name (*.a *.b);;Other (*.c)" (empty patterns dropped).
std::string FiltersToQt(const std::string& AFilter);

// A common dialog as the window stores it: its filter and options, and what the last
// Execute() chose.
struct TFFileDialog {
  bool Save = false;
  std::string Filter;
  int FilterIndex = 1;
  bool MultiSelect = false;
  std::string InitialDir;
  std::string DefaultExt;
  std::string FileName;
  std::vector<std::string> Files;
  // Runs after the dialog has closed, accepted or not.
  std::function<void()> OnClose;

  bool Execute();
};
