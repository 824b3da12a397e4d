// The audio properties dialog: devices, capture format and the rip and record format.
//
// It edits copies only. OK hands a changed choice to the main window, which applies it one
// setting per tick of its properties timer; Cancel leaves everything as it was.
#pragma once

#include <QDialog>
#include <array>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class TForm1Player;

class TForm2Prop : public QDialog {
 public:
  explicit TForm2Prop(TForm1Player& AMain, QWidget* AParent = nullptr);
  ~TForm2Prop() override;
  TForm2Prop(const TForm2Prop&) = delete;
  TForm2Prop& operator=(const TForm2Prop&) = delete;

  QFrame* Panel1 = nullptr;
  // "AudioPlayDevice" .. "Rip and Record FileFormat", one per combo, in the combos' order.
  std::array<QLabel*, 7> Labels{};
  QComboBox* CBoxPlay = nullptr;
  QComboBox* CBoxRec = nullptr;
  QComboBox* CBoxMPlayDev = nullptr;
  QComboBox* CBoxSRate = nullptr;
  QComboBox* CBoxBits = nullptr;
  QComboBox* CBoxBuffer = nullptr;
  QComboBox* CBoxFormat = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;

  // Set once the dialog was shown while a device list of the main window was empty; from
  // then on every OK applies the choice.
  bool ChangeDev = false;

  virtual void FormCreate();
  virtual void FormShow();
  virtual void CBoxFormatChange();
  virtual void BtnOKClick();
  virtual void BtnCancelClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  TForm1Player& FMain;
};

// The program's one dialog, made after the main window (null while there is none).
extern TForm2Prop* Form2Prop;
