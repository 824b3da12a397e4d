/*
 * Builds the audio properties dialog in code and moves settings between it and the main window.
 * The constructor lays out seven labelled combo boxes and two buttons on a raised panel and fills
 * the four fixed lists. It routes the three button and combo signals through FormsGuarded,
 * publishes the dialog in the global Form2Prop and tells the main window it is ready. Each time
 * the dialog is shown, it copies the main window's device lists and current indexes into its
 * combos. OK packs all seven indexes into a TPropChoice and either only saves the property file or
 * hands the choice to the main window; Cancel just rejects.
 */
#include "app/Unit2Prop.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/AppHelpers.h"
#include "app/Unit1Player.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsDialogs.h"

// The constructor sets this, and the destructor clears it only while it still points at that same
// dialog, so destroying an older dialog never unsets a newer one.
TForm2Prop* Form2Prop = nullptr;

namespace {

// These colours are in TColor form and are turned into Qt colours by ColorToQColor and Css.
constexpr TColor kDialogColor = 15658700;
constexpr TColor kPanelColor = 15196881;

// There is one caption per combo, in the same order as the boxes and names arrays in the
// constructor; the loop there reads seven entries, one per slot of Labels.
const char* const kLabels[] = {"AudioPlayDevice",          "AudioRecordDevice",   "MidiPlayDevice",
                               "WaveRec Sample Rate(Hz)",  "WaveRec Bits/Sample", "WaveRec Buffer Size",
                               "Rip and Record FileFormat"};
// These are the captions of the format combo. Only the selected index is exchanged with the main
// window, so the order of these entries is part of that exchange.
const char* const kFormats[] = {"Wave audio file",   "TrueAudio file",      "OggVorbis audio file", "Flac audio file",
                                "MonkeysAudio file", "Musepack audio file", "Wavpack audio file",   "WMA audio file"};

// Replaces the combo's items with the given strings, in order; callers set the current index
// afterwards.
void Fill(QComboBox* ABox, const std::vector<std::string>& AItems) {
  ABox->clear();
  for (const std::string& item : AItems) ABox->addItem(QString::fromStdString(item));
}

// A main-window list copied into the dialog's combo; an empty one leaves both empty.
bool CopyList(TFDataList& AMain, QComboBox* ABox) {
  // An empty list is also cleared on the main side, and the combo shows no selection (-1). The
  // false result tells FormShow to set ChangeDev.
  if (AMain.Count() == 0) {
    AMain.Clear();
    ABox->clear();
    ABox->setCurrentIndex(-1);
    return false;
  }
  Fill(ABox, AMain.Items);
  ABox->setCurrentIndex(AMain.ItemIndex);
  return true;
}

}  // namespace

// The window flags give a title bar without the usual system buttons, and the dialog has a fixed
// size. FMain is held by reference, so the main window must outlive the dialog.
TForm2Prop::TForm2Prop(TForm1Player& AMain, QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      FMain(AMain) {
  setObjectName("Form2Prop");
  setWindowTitle("AudioProperties");
  setFixedSize(454, 271);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorToQColor(kDialogColor));
  setPalette(palette);
  setAutoFillBackground(true);
  setFont(QFont("Tahoma", 8));

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(8, 8, 438, 255);
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  Panel1->setStyleSheet(QString("QFrame#Panel1 { background-color: %1; }").arg(Css(kPanelColor)));

  // These are pointers to the member pointers, so the loop can store each new combo in its named
  // field. The three arrays line up index for index.
  QComboBox** boxes[] = {&CBoxPlay, &CBoxRec, &CBoxMPlayDev, &CBoxSRate, &CBoxBits, &CBoxBuffer, &CBoxFormat};
  const char* names[] = {"CBoxPlay", "CBoxRec", "CBoxMPlayDev", "CBoxSRate", "CBoxBits", "CBoxBuffer", "CBoxFormat"};
  for (std::size_t i = 0; i < Labels.size(); ++i) {
    // Rows start at y = 12 and are 29 pixels apart, so row 6 is at 12 + 6*29 = 186. Its combo ends
    // at 207, above the buttons at 219.
    const int y = 12 + static_cast<int>(i) * 29;
    auto* label = new QLabel(kLabels[i], Panel1);
    label->setGeometry(12, y + 3, 176, 16);
    // Object names run from Label1 to Label7, one-based, while i counts from zero.
    label->setObjectName(QString("Label%1").arg(i + 1));
    Labels[i] = label;
    auto* box = new QComboBox(Panel1);
    box->setGeometry(192, y, 234, 21);
    box->setObjectName(names[i]);
    *boxes[i] = box;
  }
  // The order of these fixed items matters because FormShow selects them by the main window's
  // ItemIndex values.
  for (const char* rate : {"11025", "44100", "48000", "96000", "192000"}) CBoxSRate->addItem(rate);
  for (const char* bits : {"8", "16", "24", "32"}) CBoxBits->addItem(bits);
  for (const char* size : {"512", "1024", "2048"}) CBoxBuffer->addItem(size);
  for (const char* format : kFormats) CBoxFormat->addItem(format);
  CBoxFormat->setToolTip("Target file format");
  // activated fires only when the user picks an item, not on setCurrentIndex, so the resets in
  // FormShow and CBoxFormatChange do not re-enter this handler.
  connect(CBoxFormat, &QComboBox::activated, this, [this] { FormsGuarded([this] { CBoxFormatChange(); }); });

  BtnOK = new QPushButton("OK", Panel1);
  BtnOK->setObjectName("BtnOK");
  BtnOK->setGeometry(262, 219, 75, 25);
  BtnOK->setDefault(true);
  connect(BtnOK, &QPushButton::clicked, this, [this] { FormsGuarded([this] { BtnOKClick(); }); });
  BtnCancel = new QPushButton("Cancel", Panel1);
  BtnCancel->setObjectName("BtnCancel");
  BtnCancel->setGeometry(351, 219, 75, 25);
  connect(BtnCancel, &QPushButton::clicked, this, [this] { FormsGuarded([this] { BtnCancelClick(); }); });

  Form2Prop = this;
  // This runs last, once every widget exists, and marks the main window's Form2Ready.
  FormCreate();
}

TForm2Prop::~TForm2Prop() {
  if (Form2Prop == this) Form2Prop = nullptr;
}

void TForm2Prop::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // FormShow refills the combos on every showing, so a dialog kept between uses starts from the
  // main window's current state.
  FormsGuarded([this] { FormShow(); });
}

void TForm2Prop::FormCreate() { FMain.Form2Ready = true; }

void TForm2Prop::FormShow() {
  // All three lists are copied even after one turns out empty, so each combo reflects its own
  // list.
  if (!CopyList(FMain.CBoxPlay, CBoxPlay)) ChangeDev = true;
  if (!CopyList(FMain.CBoxRec, CBoxRec)) ChangeDev = true;
  if (!CopyList(FMain.CBoxMPlayDev, CBoxMPlayDev)) ChangeDev = true;
  CBoxSRate->setCurrentIndex(FMain.CBoxSRate.ItemIndex);
  CBoxBits->setCurrentIndex(FMain.CBoxBits.ItemIndex);
  CBoxBuffer->setCurrentIndex(FMain.CBoxBuffer.ItemIndex);
  // The format index comes from the main window's real combo widget, while the other three come
  // from its ItemIndex fields.
  CBoxFormat->setCurrentIndex(FMain.CBoxFormat->currentIndex());
}

void TForm2Prop::CBoxFormatChange() {
  // Only a running recording is told at once; an armed one is disarmed when OK applies the
  // format, so Cancel leaves it armed.
  if (FMain.Recording) {
    ShowMessage("Recording in progress. File format not changed.");
    // Restoring the main window's index undoes the user's pick, so OK cannot carry it.
    CBoxFormat->setCurrentIndex(FMain.CBoxFormat->currentIndex());
  }
}

void TForm2Prop::BtnOKClick() {
  TForm1Player::TPropChoice choice;
  choice.Format = CBoxFormat->currentIndex();
  choice.MidiDevice = CBoxMPlayDev->currentIndex();
  choice.PlayDevice = CBoxPlay->currentIndex();
  choice.RecordDevice = CBoxRec->currentIndex();
  choice.SampleRate = CBoxSRate->currentIndex();
  choice.Bits = CBoxBits->currentIndex();
  choice.BufferSize = CBoxBuffer->currentIndex();
  // If no device list was found empty and the choice equals the main window's current one, only
  // the property file is written and the dialog closes.
  if (!ChangeDev && choice == FMain.PropChoice()) {
    FMain.WritePropFile();
    accept();
    return;
  }
  // Refused while the window is busy: the dialog stays open with the choice.
  if (!FMain.PropMayApply()) return;
  // The main window takes the choice from here on, and accept() closes the dialog without waiting
  // for the choice to be applied.
  FMain.StartPropApplication(choice);
  accept();
}

void TForm2Prop::BtnCancelClick() { reject(); }
