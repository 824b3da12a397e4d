/*
 * Builds the main player window and runs its controls. The constructor lays out the player,
 * hidden, equalizer and lyrics panels, the menu, the dialogs and the timers, then names the
 * controls. It then sets the audio components' stored settings, connects their pins into a play
 * chain and a record chain with their events, and runs FormCreate last. Handlers run inside
 * FormsGuarded. The players' progress moves the sliders quietly, so change handlers see only the
 * user's moves. StopComponents shuts down the timers, components, writers and queued calls, and
 * the destructor calls it too.
 */
#include "app/Unit1Player.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "app/AppGlyphs.h"
#include "app/AppHelpers.h"
#include "app/AppLinks.h"
#include "app/MidiLibrary.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsColor.h"
#include "platform/forms/FormsCursor.h"
#include "platform/forms/FormsTicks.h"
#include "platform/ipp/ippRounding.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

namespace {

// Made with a Qt parent, which owns it.
template <class W, class P, class... A>
W* Child(P* AParent, A&&... AArgs) {
  // The parent is passed after the widget's own arguments, and Qt's parent-child ownership deletes
  // the child with its parent.
  return new W(std::forward<A>(AArgs)..., AParent);
}

constexpr TColor kWindowColor = 16514039;
constexpr TColor kListColor = 16646143;
constexpr TColor kProgressBarColor = 8421631;
constexpr TColor kProgressBackColor = 16771519;

const char* const kFormatItems[] = {
    "Rip & Rec file format: Wave audio file",      "Rip & Rec file format TrueAudio file",
    "Rip & Rec file format: OggVorbis audio file", "Rip & Rec file format: Flac audio file",
    "Rip & Rec file format: MonkeysAudio file",    "Rip & Rec file format: Musepack audio file",
    "Rip & Rec file format: Wavpack audio file",   "Rip & Rec file format: WMA audio file",
};

const char* const kBandLabels[] = {"31,25", "62,5", "125", "250", "500", "1000", "2000", "4000", "8000", "16000Hz"};
constexpr double kBandFrequencies[] = {31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// The tool tip serves as the speed button's hint, and the icon size of 16 x 16 matches what
// AppGlyph draws.
TFSpeedButton* SpeedButton(QWidget* AParent, const char* AHint, QRect AGeometry) {
  auto* b = Child<TFSpeedButton>(AParent);
  b->setToolTip(AHint);
  b->setGeometry(AGeometry);
  b->setIconSize(QSize(16, 16));
  return b;
}

TFSpeedButton* GlyphButton(QWidget* AParent, const char* AHint, TAppGlyph AGlyph, QRect AGeometry) {
  auto* b = SpeedButton(AParent, AHint, AGeometry);
  b->setIcon(AppGlyph(AGlyph));
  return b;
}

QFrame* Panel(QWidget* AParent, QRect AGeometry, QFrame::Shadow AShadow = QFrame::Raised) {
  auto* p = Child<QFrame>(AParent);
  p->setGeometry(AGeometry);
  p->setFrameShape(QFrame::Panel);
  p->setFrameShadow(AShadow);
  return p;
}

// Makes a vertical block meter with lime, yellow and red bands weighted 3, 1.5 and 1.5. The play
// meters pass 0.02 and the record meters 0.04 as SetBlocks' second value.
TILProgressBar* Gauge(QWidget* AParent, QRect AGeometry, double AGap) {
  auto* g = Child<TILProgressBar>(AParent);
  g->setGeometry(AGeometry);
  g->SetVertical(true);
  g->SetBlocks(0.06, AGap);
  g->SetBands({{clLime, 3}, {clYellow, 1.5}, {clRed, 1.5}});
  return g;
}

// A vertical volume slider over 0 .. 10000, starting at 2000.
TFTrackBar* VolumeBar(QWidget* AParent, QRect AGeometry) {
  // TrackBarVolChange turns position p into gain (10000 - p) / 10000, so the starting 2000 gives
  // 0.8 and the hint 80.
  auto* t = Child<TFTrackBar>(AParent, Qt::Vertical);
  t->setGeometry(AGeometry);
  t->SetRangeQuietly(0, 10000);
  t->SetPositionQuietly(2000);
  t->setPageStep(500);
  return t;
}

// A key goes to the window's focused control (to the window while none has the focus) and,
// while no one takes it, on to each of its parents, passing this filter at every step: the
// window previews it once, where it was sent first. The window's own focus is asked, not the
// application's: a box opened by the preview takes the application's focus out of the window
// until the window is active again, while the key goes on up to the window.
bool KeyReceiverOf(const QWidget* AWindow, const QWidget* AWidget) {
  // Widgets of other windows, such as an open dialog, never count as the receiver.
  if (AWidget->window() != AWindow) return false;
  const QWidget* focus = AWindow->focusWidget();
  return AWidget == (focus ? focus : AWindow);
}

}  // namespace

// The window gets a title, a system menu, and minimise and close buttons, but no maximise. The
// fixed-size hint keeps the frame from resizing on Windows.
TForm1Player::TForm1Player(QWidget* AParent)
    : QMainWindow(AParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle("VelmorMini");
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorToQColor(kWindowColor));
  setPalette(palette);
  setAutoFillBackground(true);
  setFont(QFont("Tahoma", 8));

  auto* client = Child<QWidget>(this);
  client->setFixedSize(654, 327);
  setCentralWidget(client);
  CreatePlayerPanel();
  CreateHiddenPanel();
  CreateEqualizerPanel();
  CreateLyricsPanel();
  CreateMenu();
  CreateDialogs();
  CreateTimers();
  NameControls();
  // The menu bar's height is known only once CreateMenu has filled it, so the window is fixed here
  // at the 654 x 327 client plus that height.
  setFixedSize(654, 327 + menuBar()->sizeHint().height());

  CreateComponents();
  WireComponents();
  // FormCreate runs last, once every control, timer and component exists and is wired.
  FormCreate();
}

TForm1Player::~TForm1Player() {
  // The key filter sits on qApp, not on this window, so it must be removed before the window goes.
  if (FKeyPreview) qApp->removeEventFilter(this);
  StopComponents();
}

// ---------------------------------------------------------------------------------------
// Controls

void TForm1Player::CreatePlayerPanel() {
  QWidget* client = centralWidget();
  // The player panel fills the top 148 pixels of the client; the equalizer, lyrics and test panels
  // all start at y 148, below it.
  PanelPlayer = Panel(client, QRect(0, 0, 654, 148));

  LBoxFiles = Child<TFListBox>(PanelPlayer);
  LBoxFiles->setGeometry(4, 4, 290, 114);
  LBoxFiles->setToolTip("VelmorPlayerFileList");
  LBoxFiles->setFrameShape(QFrame::Box);
  LBoxFiles->setFrameShadow(QFrame::Plain);
  // Css turns a TColor into a "#rrggbb" name for the style sheet.
  LBoxFiles->setStyleSheet(QString("QListWidget { background-color: %1; color: %2; border: 1px solid #a0a0a0; }")
                               .arg(Css(kListColor), Css(clMaroon)));
  LBoxFiles->OnClick = [this] { LBoxFilesClick(); };
  // A double click's first click has chosen the entry; when that found it missing and said so,
  // the play it asks for would only say it again.
  connect(LBoxFiles, &QListWidget::itemDoubleClicked, this, [this] {
    // std::exchange clears the flag as it reads it, so only that one double click is skipped and
    // the next one plays again.
    if (std::exchange(ClickFoundMissing, false)) return;
    FormsGuarded([this] { LBoxFilesDblClick(); });
  });

  // Transport under the list.
  const int ty = 121;
  SpBtnPrevious = GlyphButton(PanelPlayer, "Previous", gPrevious, QRect(4, ty, 25, 24));
  SpBtnPlay = GlyphButton(PanelPlayer, "Play/Start", gPlay, QRect(30, ty, 25, 24));
  // Play and Random share group index 1, while Pause, Rec and Stop each have one of their own;
  // each of these buttons allows all up.
  SpBtnPlay->SetGroupIndex(1);
  SpBtnPlay->SetAllowAllUp(true);
  SpBtnNext = GlyphButton(PanelPlayer, "Next", gNext, QRect(56, ty, 25, 24));
  SpBtnPause = GlyphButton(PanelPlayer, "Pause", gPause, QRect(82, ty, 25, 24));
  SpBtnPause->SetGroupIndex(2);
  SpBtnPause->SetAllowAllUp(true);
  SpBtnStop = GlyphButton(PanelPlayer, "Stop", gStop, QRect(108, ty, 25, 24));
  SpBtnStop->SetGroupIndex(4);
  SpBtnStop->SetAllowAllUp(true);
  // Stop is the only button that starts down.
  SpBtnStop->SetDown(true);
  SpBtnRec = GlyphButton(PanelPlayer, "Record", gRecord, QRect(134, ty, 25, 24));
  SpBtnRec->SetGroupIndex(3);
  SpBtnRec->SetAllowAllUp(true);
  SpBtnRandom = GlyphButton(PanelPlayer, "RandomPlay", gRandom, QRect(170, ty, 25, 24));
  SpBtnRandom->SetGroupIndex(1);
  SpBtnRandom->SetAllowAllUp(true);
  SpBtnViewTxt = GlyphButton(PanelPlayer, "View/Hide LyricsWindow", gLyrics, QRect(196, ty, 25, 24));

  // File commands above the status panels.
  const int fy = 4;
  SpBtnOpen = GlyphButton(PanelPlayer, "OpenAudioFile/OpenPlaylist", gOpen, QRect(300, fy, 25, 24));
  SpBtnSaveList = GlyphButton(PanelPlayer, "SavePlaylist", gSaveList, QRect(326, fy, 25, 24));
  SpBtnCloseFile = GlyphButton(PanelPlayer, "CloseFile", gCloseFile, QRect(352, fy, 25, 24));
  SpBtnCloseAll = GlyphButton(PanelPlayer, "CloseAllFiles", gCloseAll, QRect(378, fy, 25, 24));
  SpBtnRipFile = GlyphButton(PanelPlayer, "Convert/Rip files", gRip, QRect(412, fy, 25, 24));
  SpBtnProp = GlyphButton(PanelPlayer, "ViewAudioProperties", gProperties, QRect(438, fy, 25, 24));
  SpBtnClose = GlyphButton(PanelPlayer, "Quit", gQuit, QRect(534, fy, 25, 24));

  Panel1 = Child<QLabel>(PanelPlayer, " FileName:");
  Panel1->setGeometry(300, 32, 259, 20);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setStyleSheet(QString("color: %1;").arg(Css(clMaroon)));
  Panel3 = Child<QLabel>(PanelPlayer, " Length:");
  Panel3->setGeometry(300, 54, 259, 20);
  Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // A sunken edge's lower and right lines take the light shade, which on this window's own
  // near-white would vanish: the two panels would seem to run on under the volume slider.
  for (QLabel* panel : {Panel1, Panel3}) {
    QPalette edges = panel->palette();
    edges.setColor(QPalette::Light, QColor(0xb4, 0xb4, 0xb4));
    panel->setPalette(edges);
  }

  CBoxFormat = Child<QComboBox>(PanelPlayer);
  CBoxFormat->setGeometry(300, 77, 259, 21);
  CBoxFormat->setToolTip("Rip & Rec file format");
  // Item order is the format index: 0 is Wave up to 7 for WMA. This is the same order as
  // SaveRecDlg's filter and RipWriters.
  for (const char* item : kFormatItems) CBoxFormat->addItem(item);
  CBoxFormat->setCurrentIndex(0);
  // activated fires only on the user's choice, not on setCurrentIndex, so setting the index from
  // code runs no handler.
  connect(CBoxFormat, &QComboBox::activated, this, [this] { FormsGuarded([this] { CBoxFormatChange(); }); });

  TrackBarPos = Child<TFTrackBar>(PanelPlayer, Qt::Horizontal);
  TrackBarPos->setGeometry(296, 101, 267, 22);
  // The range stays 0 .. 100 until SetTrackBarPos sets it from the player's progress.
  TrackBarPos->SetRangeQuietly(0, 100);
  TrackBarPos->SetHint("Position");
  TrackBarPos->setTickPosition(QSlider::NoTicks);
  TrackBarPos->OnChange = [this] { TrackBarPosChange(); };

  ProgressBar = Child<QProgressBar>(PanelPlayer);
  ProgressBar->setGeometry(300, 126, 259, 16);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  ProgressBar->setStyleSheet(QString("QProgressBar { background-color: %1; border: 1px solid #a0a0a0; }"
                                     "QProgressBar::chunk { background-color: %2; }")
                                 .arg(Css(kProgressBackColor), Css(kProgressBarColor)));

  // Volumes and their meters at the right edge.
  TrackBarVol = VolumeBar(PanelPlayer, QRect(565, 4, 22, 140));
  TrackBarVol->OnChange = [this] { TrackBarVolChange(); };
  TrackBarVol->OnKeyDown = [this](int& AKey, Qt::KeyboardModifiers AShift) { TrackBarVolKeyDown(AKey, AShift); };
  PanelPlayMeter = Panel(PanelPlayer, QRect(588, 4, 18, 140), QFrame::Sunken);
  // Each meter panel holds two gauges, one per output pin of its PPM meter; WireComponents
  // connects them.
  GaugeAVol1 = Gauge(PanelPlayMeter, QRect(2, 2, 7, 136), 0.02);
  GaugeAVol2 = Gauge(PanelPlayMeter, QRect(9, 2, 7, 136), 0.02);

  TrackBarRecVol = VolumeBar(PanelPlayer, QRect(608, 4, 22, 140));
  TrackBarRecVol->OnChange = [this] { TrackBarRecVolChange(); };
  TrackBarRecVol->OnKeyDown = [this](int& AKey, Qt::KeyboardModifiers AShift) { TrackBarRecVolKeyDown(AKey, AShift); };
  PanelRecMeter = Panel(PanelPlayer, QRect(631, 4, 18, 140), QFrame::Sunken);
  GaugeRecVol1 = Gauge(PanelRecMeter, QRect(2, 2, 7, 136), 0.04);
  GaugeRecVol2 = Gauge(PanelRecMeter, QRect(9, 2, 7, 136), 0.04);

  SpBtnPrevious->OnClick = [this] { SpBtnPreviousClick(); };
  SpBtnPlay->OnClick = [this] { SpBtnPlayClick(); };
  SpBtnNext->OnClick = [this] { SpBtnNextClick(); };
  SpBtnPause->OnClick = [this] { SpBtnPauseClick(); };
  SpBtnStop->OnClick = [this] { SpBtnStopClick(); };
  SpBtnRec->OnClick = [this] { SpBtnRecClick(); };
  SpBtnOpen->OnClick = [this] { SpBtnOpenClick(); };
  SpBtnSaveList->OnClick = [this] { SpBtnSaveListClick(); };
  SpBtnCloseFile->OnClick = [this] { SpBtnCloseFileClick(); };
  SpBtnCloseAll->OnClick = [this] { SpBtnCloseAllClick(); };
  SpBtnViewTxt->OnClick = [this] { SpBtnViewTxtClick(); };
  SpBtnRipFile->OnClick = [this] { SpBtnRipFileClick(); };
  SpBtnProp->OnClick = [this] { SpBtnPropClick(); };
  SpBtnClose->OnClick = [this] { SpBtnCloseClick(); };
}

void TForm1Player::CreateHiddenPanel() {
  // The test panel sits where the equalizer panel does and stays hidden.
  PanelTest = Panel(centralWidget(), QRect(0, 148, 654, 132));
  PanelTest->hide();
  SpBtnTest = SpeedButton(PanelTest, "", QRect(4, 4, 25, 24));
  // The hidden panel's sample rate, bits and buffer lists are plain item lists, each set to index
  // 1: 44100, 16 and 1024.
  CBoxSRate.Items = {"11025", "44100", "48000", "96000", "192000"};
  CBoxSRate.ItemIndex = 1;
  CBoxBits.Items = {"8", "16", "24", "32"};
  CBoxBits.ItemIndex = 1;
  CBoxBuffer.Items = {"512", "1024", "2048"};
  CBoxBuffer.ItemIndex = 1;
}

void TForm1Player::CreateEqualizerPanel() {
  PanelEQ = Panel(centralWidget(), QRect(0, 148, 654, 180));
  // Places ten bands 57 pixels apart from x = 14. Each bar runs 0 .. 40 from 30, and
  // WriteEqualizerBands turns position p into coefficient (40 - p) / 10, so 30 gives 1.0.
  for (int i = 0; i < 10; ++i) {
    const int x = 14 + i * 57;
    auto* bar = Child<TFTrackBar>(PanelEQ, Qt::Vertical);
    bar->setGeometry(x, 6, 36, 136);
    bar->SetRangeQuietly(0, 40);
    bar->SetPositionQuietly(30);
    bar->setTickPosition(QSlider::TicksBothSides);
    bar->setTickInterval(5);
    bar->setPageStep(5);
    bar->OnChange = [this] { TrackBar1Change(); };
    // While a bar is dragged, TrackBar1Change only marks the change as pending; letting go applies
    // it once, and only if one is pending.
    connect(bar, &QSlider::sliderReleased, this, [this] {
      if (!FEqualizerChangePending) return;
      FEqualizerChangePending = false;
      FormsGuarded([this] { TrackBar1Change(); });
    });
    TrackBars[static_cast<std::size_t>(i)] = bar;
    auto* label = Child<QLabel>(PanelEQ, kBandLabels[i]);
    label->setGeometry(x - 10, 144, 56, 16);
    label->setAlignment(Qt::AlignHCenter);
    EQLabels[static_cast<std::size_t>(i)] = label;
  }
  SpBtnReset = SpeedButton(PanelEQ, "ResetEqualizer", QRect(586, 62, 60, 24));
  SpBtnReset->setText("Reset");
  // The Reset button shows its caption instead of a glyph.
  SpBtnReset->setToolButtonStyle(Qt::ToolButtonTextOnly);
  SpBtnReset->setAutoRaise(false);
  SpBtnReset->OnClick = [this] { SpBtnResetClick(); };
}

void TForm1Player::CreateLyricsPanel() {
  PanelKar = Panel(centralWidget(), QRect(0, 148, 654, 180));
  PanelKar->hide();
  Panel2 = Panel(PanelKar, QRect(0, 0, 654, 28));
  SpBtnSaveATxt = GlyphButton(Panel2, "SaveTextFile", gSaveText, QRect(4, 2, 25, 24));
  SpBtnSaveATxt->OnClick = [this] { SpBtnSaveATxtClick(); };
  ColorBoxATxt = Child<QComboBox>(Panel2);
  ColorBoxATxt->setGeometry(34, 3, 110, 22);
  ColorBoxATxt->setToolTip("FontColor");
  const struct {
    const char* Name;
    TColor Color;
  } colors[] = {{"Black", clBlack}, {"Maroon", clMaroon}, {"Green", clGreen},  {"Navy", clNavy},
                {"Red", clRed},     {"Lime", clLime},     {"Yellow", clYellow}};
  for (const auto& c : colors) {
    QPixmap swatch(12, 12);
    swatch.fill(ColorToQColor(c.Color));
    // Each colour item shows a 12 x 12 swatch and carries its TColor as the item's data.
    ColorBoxATxt->addItem(QIcon(swatch), c.Name, c.Color);
  }
  ColorBoxATxt->setCurrentIndex(3);  // navy
  connect(ColorBoxATxt, &QComboBox::activated, this, [this] { FormsGuarded([this] { ColorBoxATxtChange(); }); });
  ComboBoxATxt = Child<QComboBox>(Panel2);
  ComboBoxATxt->setGeometry(150, 3, 50, 22);
  ComboBoxATxt->setToolTip("FontSize");
  for (const char* size : {"7", "8", "9", "10", "11", "12", "14", "16", "18", "20"}) ComboBoxATxt->addItem(size);
  // Index 6 is size 14.
  ComboBoxATxt->setCurrentIndex(6);
  connect(ComboBoxATxt, &QComboBox::activated, this, [this] { FormsGuarded([this] { ComboBoxATxtChange(); }); });
  PanelSync = Panel(Panel2, QRect(300, 1, 350, 26), QFrame::Sunken);
  LabelSync = Child<QLabel>(PanelSync, "Sync position");
  LabelSync->setGeometry(6, 5, 80, 16);
  TrackBarASync = Child<TFTrackBar>(PanelSync, Qt::Horizontal);
  TrackBarASync->setGeometry(88, 2, 256, 22);
  // Sync runs from -50000 to 50000, starts at 0 and has a tick every 10000.
  TrackBarASync->SetRangeQuietly(-50000, 50000);
  TrackBarASync->SetPositionQuietly(0);
  TrackBarASync->setTickPosition(QSlider::TicksAbove);
  TrackBarASync->setTickInterval(10000);
  TrackBarASync->OnChange = [this] { TrackBarASyncChange(); };
  TrackBarASync->OnKeyDown = [this](int& AKey, Qt::KeyboardModifiers AShift) { TrackBarASyncKeyDown(AKey, AShift); };

  MemoKar = Child<QPlainTextEdit>(PanelKar);
  MemoKar->setGeometry(0, 28, 654, 152);
  MemoKar->setReadOnly(true);
  MemoKar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont lyrics("Lucida Calligraphy");
  lyrics.setPixelSize(19);
  MemoKar->setFont(lyrics);
  MemoKar->setStyleSheet(
      QString("QPlainTextEdit { background-color: %1; color: %2; }").arg(Css(kListColor), Css(clNavy)));
  MemoKar->setPlainText("");
}

void TForm1Player::CreateMenu() {
  // Each menu command runs its member handler through the pointer, inside FormsGuarded.
  const auto item = [this](QMenu* AMenu, const char* ACaption, QKeySequence AShortcut,
                           void (TForm1Player::*AHandler)()) {
    QAction* action = AMenu->addAction(ACaption);
    action->setShortcut(AShortcut);
    connect(action, &QAction::triggered, this,
            [this, AHandler] { FormsGuarded([this, AHandler] { (this->*AHandler)(); }); });
    return action;
  };
  MenuFile = menuBar()->addMenu("File");
  MenuOpenAudioFile = item(MenuFile, "OpenAudioFile", QKeySequence("Ctrl+F"), &TForm1Player::MenuOpenAudioFileClick);
  MenuOpenPlayList = item(MenuFile, "OpenPlayList", QKeySequence("Ctrl+L"), &TForm1Player::MenuOpenPlayListClick);
  // F9 and the SavePlaylist button share SpBtnSaveListClick. Several other menu items likewise
  // call the matching button's handler.
  MenuSavePlayList = item(MenuFile, "SavePlayList", QKeySequence("F9"), &TForm1Player::SpBtnSaveListClick);
  MenuSavePlayListAs = item(MenuFile, "SavePlayListAs...", {}, &TForm1Player::MenuSavePlayListAsClick);
  MenuFile->addSeparator();
  MenuRipFile = item(MenuFile, "Convert/Rip files", {}, &TForm1Player::SpBtnRipFileClick);
  MenuRec = item(MenuFile, "RecordFile", {}, &TForm1Player::SpBtnRecClick);
  MenuCloseRec = item(MenuFile, "CloseRecording", {}, &TForm1Player::MenuCloseRecClick);
  MenuCloseRec->setEnabled(false);
  MenuFile->addSeparator();
  MenuCloseFile = item(MenuFile, "CloseSelectedFile", QKeySequence("Del"), &TForm1Player::SpBtnCloseFileClick);
  MenuCloseAll = item(MenuFile, "CloseAllFiles", QKeySequence("Ctrl+Del"), &TForm1Player::SpBtnCloseAllClick);
  MenuQuit = item(MenuFile, "Close", QKeySequence("Ctrl+Q"), &TForm1Player::SpBtnCloseClick);

  MenuView = menuBar()->addMenu("View");
  MenuAudioProperties = item(MenuView, "AudioProperties", {}, &TForm1Player::SpBtnPropClick);
  ViewHideLyricsWindow1 = item(MenuView, "View/Hide LyricsWindow", {}, &TForm1Player::SpBtnViewTxtClick);

  MenuAction = menuBar()->addMenu("Action");
  MenuActionPlay = MenuAction->addMenu("Play");
  MenuPlay2 = item(MenuActionPlay, "Play", QKeySequence("Ctrl+P"), &TForm1Player::SpBtnPlayClick);
  MenuRepeatPlay = item(MenuActionPlay, "RepeatPlay", QKeySequence("Ctrl+R"), &TForm1Player::MenuRepeatPlayClick);
  MenuRepeatPlay->setCheckable(true);
  // Pause and Stop sit directly in the Action menu, while Play and RepeatPlay are in its Play
  // submenu; RepeatPlay is checkable.
  MenuPause = item(MenuAction, "Pause", QKeySequence("Ctrl+B"), &TForm1Player::SpBtnPauseClick);
  MenuStop = item(MenuAction, "Stop", QKeySequence("Ctrl+S"), &TForm1Player::SpBtnStopClick);

  MenuHelp = menuBar()->addMenu("Help");
  MenuOpenHelp = item(MenuHelp, "OpenHelpFile", QKeySequence("F1"), &TForm1Player::MenuOpenHelpClick);
  // The action list's web actions: each opens its address in the default browser.
  const auto browse = [this](QMenu* AMenu, const char* ACaption, QKeySequence AShortcut, std::string AAddress) {
    QAction* action = AMenu->addAction(ACaption);
    action->setShortcut(AShortcut);
    action->setProperty("category", "Internet");
    connect(action, &QAction::triggered, this,
            [this, AAddress] { FormsGuarded([&] { OpenOrSayWhy(AAddress, AAddress); }); });
    return action;
  };
  BrowseURL1 = browse(MenuHelp, "HomePage", QKeySequence("Ctrl+W"), kHomePageAddress);
  MenuHomePage = BrowseURL1;
  MenuSupport = item(MenuHelp, "Support", {}, &TForm1Player::MenuSupportClick);
  BrowseURL3 = browse(MenuHelp, "Download", QKeySequence("Ctrl+D"), kDownloadAddress);
  MenuDownload = BrowseURL3;
  MenuAbout = item(MenuHelp, "About...", {}, &TForm1Player::MenuAboutClick);
  BrowseURL4 = browse(MenuHelp, "DownloadDirectX", {}, kDirectXAddress);
  MenuDownDirectX = BrowseURL4;
  // This third web item is made like the others but starts hidden.
  MenuDownDirectX->setVisible(false);
}

void TForm1Player::CreateDialogs() {
  OpenDlg.Filter =
      "AudioFiles|*.wav;*.wave;*.tta;*.ogg;*.flac;*.ape;*.mpc;*.wv;*.mp3;*.wma;*.m4a;*.mp4;*.aac;*.mid;*.midi;*.kar;"
      "|PlayList (.slist)|*.slist";
  OpenDlg.MultiSelect = true;
  // The rip dialog's audio list lacks the MIDI and .kar patterns of the open dialog.
  OpenDlgRip.Filter =
      "AudioFiles|*.wav;*.wave;*.tta;*.ogg;*.flac;*.ape;*.mpc;*.wv;*.mp3;*.wma;*.m4a;*.mp4;*.aac;|PlayList (.slist)|*.slist";
  OpenDlgRip.MultiSelect = true;
  SaveListDlg.Save = true;
  SaveListDlg.Filter = "PlayList (slist)|*.slist";
  SaveRecDlg.Save = true;
  SaveRecDlg.Filter =
      "Wave file (wav)|*.wav|TrueAudio file (tta)|*.tta|OggVorbis file (ogg)|*.ogg|Flac file (flac)|*.flac|"
      "Monkey'sAudio file (ape)|*.ape|Musepack file (mpc)|*.mpc|Wavpack file (wv)|*.wv|WMA file (wma)|*.wma";
  SaveRecDlg.OnClose = [this] { SaveRecDlgClose(); };
  SaveTextDlg.Save = true;
  SaveTextDlg.Filter = "Text Files(*.txt)|*.txt";
}

void TForm1Player::CreateTimers() {
  TimerMess = Child<TFTimer>(this, 500);
  TimerMess->OnTimer = [this] { TimerMessTimer(); };
  TimerProp = Child<TFTimer>(this, 200);
  TimerProp->OnTimer = [this] { TimerPropTimer(); };
  TimerAKar = Child<TFTimer>(this, 10);
  TimerAKar->OnTimer = [this] { TimerAKarTimer(); };
  TimerMKar = Child<TFTimer>(this, 100);
  TimerMKar->OnTimer = [this] { TimerMKarTimer(); };
  FTailTimer = Child<TFTimer>(this, 20);
  FTailTimer->OnTimer = [this] { TailTimerTimer(); };
  FOpenTimer = Child<TFTimer>(this, 100);
  FOpenTimer->OnTimer = [this] { OpenTimerTimer(); };
}

// The names the handlers and the tests know the controls by.
void TForm1Player::NameControls() {
  PanelPlayer->setObjectName("PanelPlayer");
  PanelTest->setObjectName("PanelTest");
  PanelEQ->setObjectName("PanelEQ");
  PanelKar->setObjectName("PanelKar");
  PanelPlayMeter->setObjectName("PanelPlayMeter");
  PanelRecMeter->setObjectName("PanelRecMeter");
  Panel2->setObjectName("Panel2");
  PanelSync->setObjectName("PanelSync");
  LBoxFiles->setObjectName("LBoxFiles");
  SpBtnPrevious->setObjectName("SpBtnPrevious");
  SpBtnPlay->setObjectName("SpBtnPlay");
  SpBtnNext->setObjectName("SpBtnNext");
  SpBtnPause->setObjectName("SpBtnPause");
  SpBtnStop->setObjectName("SpBtnStop");
  SpBtnRec->setObjectName("SpBtnRec");
  SpBtnOpen->setObjectName("SpBtnOpen");
  SpBtnSaveList->setObjectName("SpBtnSaveList");
  SpBtnCloseFile->setObjectName("SpBtnCloseFile");
  SpBtnCloseAll->setObjectName("SpBtnCloseAll");
  SpBtnRandom->setObjectName("SpBtnRandom");
  SpBtnViewTxt->setObjectName("SpBtnViewTxt");
  SpBtnRipFile->setObjectName("SpBtnRipFile");
  SpBtnProp->setObjectName("SpBtnProp");
  SpBtnClose->setObjectName("SpBtnClose");
  Panel1->setObjectName("Panel1");
  Panel3->setObjectName("Panel3");
  CBoxFormat->setObjectName("CBoxFormat");
  TrackBarPos->setObjectName("TrackBarPos");
  TrackBarVol->setObjectName("TrackBarVol");
  TrackBarRecVol->setObjectName("TrackBarRecVol");
  ProgressBar->setObjectName("ProgressBar");
  GaugeAVol1->setObjectName("GaugeAVol1");
  GaugeAVol2->setObjectName("GaugeAVol2");
  GaugeRecVol1->setObjectName("GaugeRecVol1");
  GaugeRecVol2->setObjectName("GaugeRecVol2");
  SpBtnReset->setObjectName("SpBtnReset");
  MemoKar->setObjectName("MemoKar");
  SpBtnSaveATxt->setObjectName("SpBtnSaveATxt");
  ColorBoxATxt->setObjectName("ColorBoxATxt");
  ComboBoxATxt->setObjectName("ComboBoxATxt");
  LabelSync->setObjectName("LabelSync");
  TrackBarASync->setObjectName("TrackBarASync");
  SpBtnTest->setObjectName("SpBtnTest");
  MenuFile->setObjectName("MenuFile");
  MenuView->setObjectName("MenuView");
  MenuAction->setObjectName("MenuAction");
  MenuActionPlay->setObjectName("MenuActionPlay");
  MenuHelp->setObjectName("MenuHelp");
  MenuOpenAudioFile->setObjectName("MenuOpenAudioFile");
  MenuOpenPlayList->setObjectName("MenuOpenPlayList");
  MenuSavePlayList->setObjectName("MenuSavePlayList");
  MenuSavePlayListAs->setObjectName("MenuSavePlayListAs");
  MenuRipFile->setObjectName("MenuRipFile");
  MenuRec->setObjectName("MenuRec");
  MenuCloseRec->setObjectName("MenuCloseRec");
  MenuCloseFile->setObjectName("MenuCloseFile");
  MenuCloseAll->setObjectName("MenuCloseAll");
  MenuQuit->setObjectName("MenuQuit");
  MenuAudioProperties->setObjectName("MenuAudioProperties");
  ViewHideLyricsWindow1->setObjectName("ViewHideLyricsWindow1");
  MenuPlay2->setObjectName("MenuPlay2");
  MenuRepeatPlay->setObjectName("MenuRepeatPlay");
  MenuPause->setObjectName("MenuPause");
  MenuStop->setObjectName("MenuStop");
  MenuOpenHelp->setObjectName("MenuOpenHelp");
  MenuSupport->setObjectName("MenuSupport");
  MenuAbout->setObjectName("MenuAbout");
  BrowseURL1->setObjectName("BrowseURL1");
  BrowseURL3->setObjectName("BrowseURL3");
  BrowseURL4->setObjectName("BrowseURL4");
  TimerMess->setObjectName("TimerMess");
  TimerProp->setObjectName("TimerProp");
  TimerAKar->setObjectName("TimerAKar");
  TimerMKar->setObjectName("TimerMKar");
  // Bars and labels are numbered from 1, as TrackBar1 .. TrackBar10 and LabelEQ1 .. LabelEQ10.
  for (std::size_t i = 0; i < TrackBars.size(); ++i) {
    TrackBars[i]->setObjectName(QString("TrackBar%1").arg(i + 1));
    EQLabels[i]->setObjectName(QString("LabelEQ%1").arg(i + 1));
  }
}

// ---------------------------------------------------------------------------------------
// Components: their stored settings, then the links between their pins and the events.

void TForm1Player::CreateComponents() {
  // The players, capture, loggers and encoder all start disabled.
  ALDSAudioPlayer.SetEnabled(false);

  ALOggPlayer1.SetEnabled(false);
  ALOggPlayer1.SetBufferSize(2048);
  // The Vorbis decoder and both mixers are set to 44100; the decoder and the play mixer run
  // threaded at time-critical priority.
  ALVorbisDecompressor1.GetThreading().SetEnabled(true);
  ALVorbisDecompressor1.GetThreading().SetPriority(tpTimeCritical);
  ALVorbisDecompressor1.GetAudioFormat().SetSampleRate(44100);
  ALVorbisDecompressor1.GetAudioFormat().SetBufferSize(4096);

  ALAudioMixer.GetThreading().SetEnabled(true);
  ALAudioMixer.GetThreading().SetPriority(tpTimeCritical);
  ALAudioMixer.GetAudioFormat().SetEnabled(true);
  ALAudioMixer.GetAudioFormat().SetSampleRate(44100);
  ALAudioMixer.GetAudioFormat().SetBufferSize(2048);
  // Adds two play mixer channels: 0 takes the file player's switch and 1 the Ogg path.
  ALAudioMixer.GetChannels().Add();
  ALAudioMixer.GetChannels().Add();

  // Adds one equalizer channel per band frequency in the sliders' order, so channel i follows
  // TrackBars[i].
  for (double frequency : kBandFrequencies) ALGraphicEQ.GetChannels().Add().SetFrequency(frequency);
  ALGraphicEQ.GetThreading().SetPriority(tpTimeCritical);

  ALAudioOut.SetPrefillInterval(200);
  ALAudioOut.SetOnError([this](TObject* ASender, const std::string& AText, int ACode, bool& AHandled) {
    ALAudioOutError(ASender, AText, ACode, AHandled);
  });
  // Both PPM meters use period 50 and half-life 500.
  ALPPMPlayMeter.SetPeriod(50);
  ALPPMPlayMeter.SetHalfLife(500);

  ALAudioIn.SetEnabled(false);
  ALAudioIn.GetAudioFormat().SetSampleRate(44100);
  ALAudioRecMixer.GetAudioFormat().SetEnabled(true);
  ALAudioRecMixer.GetAudioFormat().SetSampleRate(44100);
  ALAudioRecMixer.GetChannels().Add();
  ALPPMRecMeter.SetPeriod(50);
  ALPPMRecMeter.SetHalfLife(500);
  ALWaveLogger.SetEnabled(false);
  ALWaveLogger.GetCompression().SetEnabled(false);
  ALVorbisCompressor.SetEnabled(false);
  ALOggLogger.SetEnabled(false);

  // Sets every reader, the recording's WAV reader included, to start at sample 0, end sample -1
  // and no loop.
  for (TAuFileIn* in : std::initializer_list<TAuFileIn*>{&WaveIn1, &TTAIn1, &VorbisIn1, &FLACIn1, &MACIn1, &MPCIn1,
                                                         &WVIn1, &WMIn1, &MP3In1, &MP4In1, &AACIn1, &WaveInRec}) {
    in->SetLoop(false);
    in->SetStartSample(0);
    in->SetEndSample(-1);
  }
  FLACIn1.SetCheckMD5Signature(false);
  // WMIn1 and MP3In1 are both TWMIn readers, set to normal precision and mono-or-stereo output.
  for (TWMIn* in : {static_cast<TWMIn*>(&WMIn1), static_cast<TWMIn*>(&MP3In1)}) {
    in->SetHighPrecision(false);
    in->SetOutputChannels(cnMonoOrStereo);
  }

  for (TWaveOut* out : {&WaveOut1, &WaveOutPConv}) {
    out->SetWavType(wtPCM);
    out->SetBlockSize(1024);
    out->SetCreateNonMsHeaders(false);
    out->SetFileMode(foRewrite);
  }
  VorbisOut1.SetCompression(0.2f);
  VorbisOut1.SetDesiredMaximumBitrate(brAutoSelect);
  VorbisOut1.SetDesiredNominalBitrate(brAutoSelect);
  VorbisOut1.SetMinimumBitrate(brAutoSelect);
  VorbisOut1.SetFileMode(foRewrite);
  VorbisOut1.SetSerial(0);
  // The rip and record FLAC writers get the same settings, as do the two Musepack and the two
  // Monkey's Audio pairs.
  for (TFLACOut* out : {&FLACOut1, &FLACOutRec}) {
    out->SetBestModelSearch(false);
    out->SetBlockSize(1024);
    out->SetCompressionLevel(-1);
    out->SetEnableMidSideStereo(true);
    out->SetEnableLooseMidSideStereo(false);
    out->SetMaxLPCOrder(0);
    out->SetMaxResidualPartitionOrder(0);
    out->SetMinResidualPartitionOrder(0);
    out->SetQLPCoeffPrecision(0);
    out->SetQLPCoeffPrecisionSearch(false);
    out->SetVerify(false);
  }
  for (TMPCOut* out : {&MPCOut1, &MPCOutRec}) out->SetQuality(5);
  // WMAOut1 rips lossy at bitrate 128, while WMAOutRec records lossless with bitrate 0.
  WMAOut1.SetDesiredBitrate(128);
  WMAOut1.SetLossless(false);
  WMAOut1.SetVBR(false);
  WMAOut1.SetVBRQuality(0);
  WMAOutRec.SetDesiredBitrate(0);
  WMAOutRec.SetLossless(true);
  WMAOutRec.SetVBR(false);
  WMAOutRec.SetVBRQuality(0);
  for (TMACOut* out : {&MACOut1, &MACOutRec}) {
    out->SetCompressionLevel(2000);
    out->SetMaxAudioBytes(-1);
  }
  // AllWriters is WaveOutPConv, then the rip writers, then the record writers; every one of them
  // is a TAuFileOut here.
  for (TAuOutput* out : AllWriters()) static_cast<TAuFileOut*>(out)->SetShareMode(0);
}

void TForm1Player::WireComponents() {
  // Play chain: file player → switch → mixer input 0; Ogg reader → Vorbis decoder → Ogg
  // switch → mixer input 1; mixer → equalizer → output and meter → gauges.
  ALDSAudioPlayer.GetOutputPin().Connect(ALAudioSwitch.GetInputPin());
  // Mixer channel 0 takes the file path and channel 1 the Ogg path. The equalizer's output feeds
  // both the audio output and the play meter.
  ALAudioSwitch.GetOutputPin().Connect(ALAudioMixer.GetChannels()[0].GetInputPin());
  ALOggPlayer1.GetOutputPin().Connect(ALVorbisDecompressor1.GetInputPin());
  ALVorbisDecompressor1.GetOutputPin().Connect(ALOggSwitch.GetInputPin());
  ALOggSwitch.GetOutputPin().Connect(ALAudioMixer.GetChannels()[1].GetInputPin());
  ALAudioMixer.GetOutputPin().Connect(ALGraphicEQ.GetInputPin());
  ALGraphicEQ.GetOutputPin().Connect(ALAudioOut.GetInputPin());
  ALGraphicEQ.GetOutputPin().Connect(ALPPMPlayMeter.GetInputPin());
  // The meter's output pins 0 and 1 drive the first and second gauge; AChannel in
  // ALPPMPlayMeterValueChange picks between the same two.
  ALPPMPlayMeter.GetOutputPin(0).Connect(GaugeAVol1->GetInputPin());
  ALPPMPlayMeter.GetOutputPin(1).Connect(GaugeAVol2->GetInputPin());
  // Record chain: capture → record mixer → meter, WAV recorder and Vorbis encoder → Ogg writer.
  ALAudioIn.GetOutputPin().Connect(ALAudioRecMixer.GetChannels()[0].GetInputPin());
  // The record mixer feeds three sinks at once: the meter, the WAV logger and the Vorbis encoder.
  ALAudioRecMixer.GetOutputPin().Connect(ALPPMRecMeter.GetInputPin());
  ALAudioRecMixer.GetOutputPin().Connect(ALWaveLogger.GetInputPin());
  ALAudioRecMixer.GetOutputPin().Connect(ALVorbisCompressor.GetInputPin());
  ALVorbisCompressor.GetOutputPin().Connect(ALOggLogger.GetInputPin());
  ALPPMRecMeter.GetOutputPin(0).Connect(GaugeRecVol1->GetInputPin());
  ALPPMRecMeter.GetOutputPin(1).Connect(GaugeRecVol2->GetInputPin());
  // A recorder that cannot write ends the recording: told on the UI thread, never inside the
  // recorder's call, which holds its locks.
  const auto recorderError = [this](const void* ARecorder) {
    return [this, ARecorder](TObject*, const std::string& AText, int ACode, bool& AHandled) {
      // The error is marked handled, and its message is formatted into a copy now, because the
      // queued call runs after this call has returned.
      AHandled = true;
      MainThreadExecute(ARecorder, true, [this, message = SLFormatError(AText, ACode)] { RecorderFailed(message); });
    };
  };
  ALWaveLogger.SetOnError(recorderError(&ALWaveLogger));
  ALOggLogger.SetOnError(recorderError(&ALOggLogger));
  ALAudioIn.SetOnError([this](TObject* ASender, const std::string& AText, int ACode, bool& AHandled) {
    ALAudioInError(ASender, AText, ACode, AHandled);
  });

  ALDSAudioPlayer.SetOnProgress(
      [this](TObject* ASender, std::int64_t AStart, std::int64_t AEnd, std::int64_t ACurrent) {
        ALDSAudioPlayerProgress(ASender, AStart, AEnd, ACurrent);
      });
  ALDSAudioPlayer.SetOnStop([this](TObject* ASender) { ALDSAudioPlayerStop(ASender); });
  ALOggPlayer1.SetOnProgress([this](TObject* ASender, std::int64_t AStart, std::int64_t AEnd, std::int64_t ACurrent) {
    ALOggPlayer1Progress(ASender, AStart, AEnd, ACurrent);
  });
  ALOggPlayer1.SetOnStop([this](TObject* ASender) { ALOggPlayer1Stop(ASender); });
  ALPPMPlayMeter.SetValueChange([this](TObject* ASender, int AChannel, double AValue, double AMin, double AMax) {
    ALPPMPlayMeterValueChange(ASender, AChannel, AValue, AMin, AMax);
  });
  ALPPMRecMeter.SetValueChange([this](TObject* ASender, int AChannel, double AValue, double AMin, double AMax) {
    ALPPMRecMeterValueChange(ASender, AChannel, AValue, AMin, AMax);
  });

  // The rip writers share OutputDone and OutputProgress, which tell them apart by ASender. Each
  // record writer and WaveOutPConv has its own pair of handlers.
  for (TAuOutput* out : RipWriters()) {
    out->OnDone = [this](TAuOutput* ASender) { OutputDone(ASender); };
    out->OnProgress = [this](TAuOutput* ASender) { OutputProgress(ASender); };
  }
  TTAOutRec.OnDone = [this](TAuOutput* ASender) { TTAOutRecDone(ASender); };
  TTAOutRec.OnProgress = [this](TAuOutput* ASender) { TTAOutRecProgress(ASender); };
  FLACOutRec.OnDone = [this](TAuOutput* ASender) { FLACOutRecDone(ASender); };
  FLACOutRec.OnProgress = [this](TAuOutput* ASender) { FLACOutRecProgress(ASender); };
  MACOutRec.OnDone = [this](TAuOutput* ASender) { MACOutRecDone(ASender); };
  MACOutRec.OnProgress = [this](TAuOutput* ASender) { MACOutRecProgress(ASender); };
  MPCOutRec.OnDone = [this](TAuOutput* ASender) { MPCOutRecDone(ASender); };
  MPCOutRec.OnProgress = [this](TAuOutput* ASender) { MPCOutRecProgress(ASender); };
  WVOutRec.OnDone = [this](TAuOutput* ASender) { WVOutRecDone(ASender); };
  WVOutRec.OnProgress = [this](TAuOutput* ASender) { WVOutRecProgress(ASender); };
  WMAOutRec.OnDone = [this](TAuOutput* ASender) { WMAOutRecDone(ASender); };
  WMAOutRec.OnProgress = [this](TAuOutput* ASender) { WMAOutRecProgress(ASender); };
  WaveOutPConv.OnDone = [this](TAuOutput* ASender) { WaveOutPConvDone(ASender); };
  WaveOutPConv.OnProgress = [this](TAuOutput* ASender) { WaveOutPConvProgress(ASender); };
}

std::vector<TAuOutput*> TForm1Player::RipWriters() {
  return {&WaveOut1, &TTAOut1, &VorbisOut1, &FLACOut1, &MACOut1, &MPCOut1, &WVOut1, &WMAOut1};
}

std::vector<TAuOutput*> TForm1Player::RecordWriters() {
  return {&TTAOutRec, &FLACOutRec, &MACOutRec, &MPCOutRec, &WVOutRec, &WMAOutRec};
}

std::vector<TAuOutput*> TForm1Player::AllWriters() {
  // Lists are built fresh on each call; AllWriters holds 15 writers, the conversion writer first.
  std::vector<TAuOutput*> all{&WaveOutPConv};
  for (TAuOutput* out : RipWriters()) all.push_back(out);
  for (TAuOutput* out : RecordWriters()) all.push_back(out);
  return all;
}

// What the close sequence does to the components, also when the window goes without it.
void TForm1Player::StopComponents() {
  // The timers stop first, so no tick runs against components that are being stopped.
  TimerProp->SetEnabled(false);
  TimerMess->SetEnabled(false);
  TimerAKar->SetEnabled(false);
  TimerMKar->SetEnabled(false);
  FTailTimer->SetEnabled(false);
  ALAudioMixer.Stop();
  ALDSAudioPlayer.SetEnabled(false);
  ALOggPlayer1.SetEnabled(false);
  ALVorbisDecompressor1.SetEnabled(false);
  ALVorbisCompressor.SetEnabled(false);
  ALAudioRecMixer.Stop();
  ALAudioIn.SetEnabled(false);
  // Meter and output callbacks are cleared, so no value or error reaches the window while it is
  // being taken down.
  ALPPMPlayMeter.SetValueChange({});
  ALPPMRecMeter.SetValueChange({});
  ALGraphicEQ.SetEnabled(false);
  ALAudioOut.SetOnError({});
  ALAudioOut.SetEnabled(false);
  ALOggLogger.SetEnabled(false);
  ALWaveLogger.SetEnabled(false);
  FIn = nullptr;
  if (CurrentOutput) CurrentOutput->Stop(false);
  for (TAuOutput* out : AllWriters()) out->Stop(false);
  // Handlers come off WaveOutPConv and the record writers; the rip writers keep OutputDone and
  // OutputProgress.
  std::vector<TAuOutput*> detached = RecordWriters();
  detached.insert(detached.begin(), &WaveOutPConv);
  for (TAuOutput* out : detached) {
    out->OnDone = {};
    out->OnProgress = {};
  }
  // A conversion stopped here ends as by Stop: an earlier file of its name stays.
  EndRipTemporary(TRipEnd::Part);
  EndRecTemporary();
  // Calls still queued for this window on the main-thread queue are dropped, so none of them runs
  // after it.
  TSLMainThreadQueue::Instance().DropPending(this);
}

// ---------------------------------------------------------------------------------------
// Window events

void TForm1Player::SetKeyPreview(bool AValue) {
  // The filter goes on the application, so every key of every window passes eventFilter;
  // KeyReceiverOf narrows that to this window's receiver.
  if (AValue == FKeyPreview) return;
  FKeyPreview = AValue;
  if (AValue) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

bool TForm1Player::eventFilter(QObject* AWatched, QEvent* AEvent) {
  const auto type = AEvent->type();
  // Only key presses and releases at the widget that first receives them in this window are
  // previewed, once per key, before that widget sees them.
  if (FKeyPreview && (type == QEvent::KeyPress || type == QEvent::KeyRelease) && AWatched->isWidgetType() &&
      KeyReceiverOf(this, static_cast<QWidget*>(AWatched))) {
    auto* key = static_cast<QKeyEvent*>(AEvent);
    int vk = VirtualKey(key->key());
    // A key with no virtual-key code passes on untouched.
    if (vk == 0) return QMainWindow::eventFilter(AWatched, AEvent);
    bool aborted = true;
    FormsGuarded([&] {
      if (type == QEvent::KeyPress) {
        FormKeyDown(vk, key->modifiers());
        // Keys 8 and 27 also go to FormKeyPress, after FormKeyDown.
        if (vk == 8 || vk == 27) FormKeyPress(vk);
      } else {
        FormKeyUp(vk, key->modifiers());
      }
      aborted = false;
    });
    // An aborted handler, or a key left at 0, ends the event here; otherwise it goes on to its
    // receiver.
    if (aborted || vk == 0) return true;
  }
  return QMainWindow::eventFilter(AWatched, AEvent);
}

void TForm1Player::changeEvent(QEvent* AEvent) {
  // A Ctrl released while another window had the focus never reaches us: forget it.
  if (AEvent->type() == QEvent::ActivationChange && !isActiveWindow()) DoPosChange = false;
  QMainWindow::changeEvent(AEvent);
}

void TForm1Player::showEvent(QShowEvent* AEvent) {
  QMainWindow::showEvent(AEvent);
  // FormShow runs on the first show only; later shows skip it.
  if (FShown) return;
  FShown = true;
  FormsGuarded([this] { FormShow(); });
}

void TForm1Player::closeEvent(QCloseEvent* AEvent) {
  // Once ReadyClose is set, the close is accepted and Shell().EndProcess(0) follows at once.
  if (ReadyClose) {
    AEvent->accept();
    Shell().EndProcess(0);
    return;
  }
  // The window stays while the close sequence runs; its end closes it again.
  AEvent->ignore();
  FormsGuarded([this] { BeforeClose(); });
}

void TForm1Player::SetTrackBarPos(std::int64_t AMax, std::int64_t APosition) {
  // Quiet setters keep TrackBarPosChange from firing. A negative maximum gives the range 0 .. 0.
  TrackBarPos->SetRangeQuietly(0, std::max(0, SliderValue(AMax)));
  TrackBarPos->SetPositionQuietly(SliderValue(APosition));
}

void TForm1Player::ClearPlayGauges() {
  GaugeAVol1->SetValue(0);
  GaugeAVol2->SetValue(0);
}

// ---------------------------------------------------------------------------------------
// Position, volume, equalizer and meters

void TForm1Player::TrackBarPosChange() {
  // Only the user's moves reach here: the players' progress moves the slider quietly.
  if (!DoPosChange || PlayAKar || LBoxFiles->count() == 0 || ALDSAudioPlayer.GetPaused() ||
      !ALOggPlayer1.GetFileName().empty() || MPlayCreated)
    return;
  // Seeking applies only to a chosen entry whose drive field is "None"; an entry with a drive
  // number is never sought here.
  if (Selected < 0 || Selected >= LBoxCDdrive.Count() || LBoxCDdrive[Selected] != "None") return;
  const std::int64_t position = TrackBarPos->GetPosition();
  // Seeks only when the slider is more than 800 samples before or after the current sample. Each
  // seek flushes the output, so buffered sound from the old place is dropped. For example, from
  // 10000, a move to 9500 is ignored and a move to 9000 seeks.
  if (position < ALDSAudioPlayer.GetCurrentSample() - 800) {
    ALDSAudioPlayer.SetCurrentSample(position);
    ALAudioOut.Flush();
  }
  if (position > ALDSAudioPlayer.GetCurrentSample() + 800) {
    ALDSAudioPlayer.SetCurrentSample(position);
    ALAudioOut.Flush();
  }
}

void TForm1Player::TrackBarVolChange() {
  const int position = TrackBarVol->GetPosition();
  // Position 0 is full gain: 2000 gives 0.8 and the hint 80, and 10000 gives 0. Both play mixer
  // channels get the same gain.
  const double gain = (10000 - position) * 0.0001;
  ALAudioMixer.GetChannels()[0].SetCoefficient(gain);
  ALAudioMixer.GetChannels()[1].SetCoefficient(gain);
  TrackBarVol->SetHint("PlayVolume: " + std::to_string((10000 - position) / 100));
  if (!MPlayCreated) return;
  TMidiLibrary& midi = MidiLibrary();
  // The MIDI target runs from 20 at position 0 to 0 at 10000, so 2000 gives 16. The volume is
  // stepped toward it, at most 21 steps each way, and re-read before every step.
  const int target = 20 - position / 500;
  if (midi.GetMPlayVol() < target) {
    for (int i = 0; i < 21; ++i)
      if (midi.GetMPlayVol() < target) midi.IncreaseVol();
  }
  if (midi.GetMPlayVol() > target) {
    for (int i = 0; i < 21; ++i)
      if (midi.GetMPlayVol() > target) midi.DecreaseVol();
  }
}

void TForm1Player::TrackBarRecVolChange() {
  const int position = TrackBarRecVol->GetPosition();
  ALAudioRecMixer.GetChannels()[0].SetCoefficient((10000 - position) * 0.0001);
  TrackBarRecVol->SetHint("RecordVolume: " + std::to_string((10000 - position) / 100));
}

void TForm1Player::TrackBarVolKeyDown(int& AKey, Qt::KeyboardModifiers) {
  // Key 38 lowers the position by 200, which raises the hint's volume by 2; key 40 does the
  // reverse.
  if (AKey == 38) TrackBarVol->SetPosition(TrackBarVol->GetPosition() - 200);
  if (AKey == 40) TrackBarVol->SetPosition(TrackBarVol->GetPosition() + 200);
}

void TForm1Player::TrackBarRecVolKeyDown(int& AKey, Qt::KeyboardModifiers) {
  if (AKey == 38) TrackBarRecVol->SetPosition(TrackBarRecVol->GetPosition() - 200);
  if (AKey == 40) TrackBarRecVol->SetPosition(TrackBarRecVol->GetPosition() + 200);
}

void TForm1Player::TrackBar1Change() {
  // While Progress is set, a band change clicks Reset instead of being applied.
  if (Progress) {
    SpBtnReset->Click();
    return;
  }
  // The filter is designed again only for where the user lets go, not for every value the
  // slider passes while dragged; a reset applies all ten once.
  if (FResetting || std::any_of(TrackBars.begin(), TrackBars.end(), [](TFTrackBar* b) { return b->isSliderDown(); })) {
    FEqualizerChangePending = true;
    return;
  }
  FEqualizerChangePending = false;
  WriteEqualizerBands();
}

void TForm1Player::WriteEqualizerBands() {
  for (std::size_t i = 0; i < TrackBars.size(); ++i) {
    TickWaitMoreThan(10);
    // Coefficient = (40 - position) / 10: position 30 gives 1.0, 0 gives 4.0, and 40 gives 0.
    ALGraphicEQ.GetChannels()[i].SetCoefficient((40 - TrackBars[i]->GetPosition()) * 0.1);
  }
  for (std::size_t i = 0; i < TrackBars.size(); ++i) {
    const double coefficient = ALGraphicEQ.GetChannels()[i].GetCoefficient();
    // Hints read back each coefficient, round it half to even and show (c - 1) * 6 dB. So 1.0
    // shows "0 dB", 4.0 "18 dB" and 0 "-6 dB"; 2.5 rounds to 2 and shows "6 dB".
    TrackBars[i]->SetHint(std::to_string((RoundToInt(coefficient) - 1) * 6) + " dB");
  }
}

void TForm1Player::SpBtnResetClick() {
  JoinEqualizerChanges([this] { for (TFTrackBar* bar : TrackBars) bar->SetPosition(30); },
                       [this] { TrackBar1Change(); });
}

void TForm1Player::JoinEqualizerChanges(const std::function<void()>& AChanges, const std::function<void()>& ASettle) {
  // Nested calls join: only the outermost one settles, and only when a change during it was held
  // back as pending.
  const bool nested = FResetting;
  FResetting = true;
  try {
    AChanges();
  } catch (...) {
    // An exception restores the flag before it goes on, so later changes are not held back for
    // good.
    FResetting = nested;
    throw;
  }
  FResetting = nested;
  if (!nested && FEqualizerChangePending) ASettle();
}

void TForm1Player::ALPPMPlayMeterValueChange(TObject*, int AChannel, double AValue, double, double AMax) {
  TILProgressBar* gauge = AChannel == 0 ? GaugeAVol1 : GaugeAVol2;
  // Each value also resets the gauge's maximum, so its scale follows the meter. Both are rounded
  // half to even.
  gauge->SetMax(RoundToInt(AMax));
  gauge->SetValue(RoundToInt(AValue));
}

void TForm1Player::ALPPMRecMeterValueChange(TObject*, int AChannel, double AValue, double, double AMax) {
  // The record gauges change only while Play is down.
  if (!SpBtnPlay->GetDown()) return;
  TILProgressBar* gauge = AChannel == 0 ? GaugeRecVol1 : GaugeRecVol2;
  gauge->SetMax(RoundToInt(AMax));
  gauge->SetValue(RoundToInt(AValue));
}
