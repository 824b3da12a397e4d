// The main window against its description: the window, the four panels, every control with
// its kind, range, position, hint and handler, the menu, the dialogs, the timers, the hidden
// lists, the components' stored settings and the state at start.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <cstdlib>
#include <functional>

#include "AppFixtures.h"
#include "platform/forms/FormsAbort.h"
#include "tests/support/qt_test_application.h"

namespace {

// Each test gets a fresh fixture. Env is declared before Form, so C++ constructs the environment
// first and builds the form inside it. They are destroyed in reverse order when the test ends.
class MainWindow : public ::testing::Test {
 protected:
  // Showing the form here lets isVisible() and grabbed pixels in the tests reflect a real shown
  // window. A child reports invisible whenever an ancestor is hidden.
  MainWindow() { Form.show(); }
  // Looks up a descendant by objectName and type. It returns nullptr when none matches, which is
  // why every caller asserts non-null before using the result.
  template <class W>
  W* Find(const char* AName) {
    return Form.findChild<W*>(AName);
  }
  // PanelEQ and PanelKar never show together.
  void ExpectPanelsExclusive(const std::string& AAfter) {
    // The conjunction only fails when both panels are visible at once, so both hidden passes. The
    // AAfter text names the action that broke the rule.
    EXPECT_FALSE(Form.PanelEQ->isVisible() && Form.PanelKar->isVisible()) << "after " << AAfter;
    // PanelTest must stay hidden after every action, not just alternate with the others.
    EXPECT_FALSE(Form.PanelTest->isVisible()) << "after " << AAfter;
  }

  // The tests read three things from Env: Shell records started commands and requested exit codes,
  // Dialogs supplies file-dialog answers and collects messages, and Dir is the base folder for the
  // temp and public folders.
  TAppEnvironment Env;
  // Form.Calls lists handler names in call order, and Last() reads the newest. Tests clear Calls
  // before an action so that front() is the first handler that action ran.
  TWatchedForm Form;
};

TEST_F(MainWindow, TheWindowIsFixedWithItsCaptionColourAndFont) {
  EXPECT_EQ(Form.windowTitle(), "VelmorMini");
  // The central widget's size is compared rather than the frame's, so the title bar and menu bar
  // height do not enter the check.
  EXPECT_EQ(Form.centralWidget()->size(), QSize(654, 327));
  // Equal minimum and maximum sizes keep the window from being resized.
  EXPECT_EQ(Form.minimumSize(), Form.maximumSize());
  EXPECT_FALSE(Form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(Form.windowFlags() & Qt::WindowMinimizeButtonHint);
  // The palette colour is converted back to the integer colour form so it compares directly with
  // the stored value.
  EXPECT_EQ(QColorToColor(Form.palette().color(QPalette::Window)), 16514039);
  EXPECT_EQ(Form.font().family(), "Tahoma");
  EXPECT_EQ(Form.font().pointSize(), 8);
  EXPECT_TRUE(Form.GetKeyPreview());
}

TEST_F(MainWindow, FourPanelsStackedFromTheTop) {
  const struct {
    const char* Name;
    int Top, Height;
    bool Visible;
  } panels[] = {
      {"PanelPlayer", 0, 148, true},
      {"PanelTest", 148, 132, false},
      {"PanelEQ", 148, 180, true},
      {"PanelKar", 148, 180, false},
  };
  for (const auto& p : panels) {
    auto* panel = Find<QFrame>(p.Name);
    // An ASSERT inside the loop ends the whole test at the first missing panel, since it returns
    // from the test body.
    ASSERT_NE(panel, nullptr) << p.Name;
    EXPECT_EQ(panel->parentWidget(), Form.centralWidget()) << p.Name;
    EXPECT_EQ(panel->y(), p.Top) << p.Name;
    EXPECT_EQ(panel->height(), p.Height) << p.Name;
    // Every panel spans the full 654-pixel width of the central widget checked in the previous
    // test.
    EXPECT_EQ(panel->width(), 654) << p.Name;
    EXPECT_EQ(panel->isVisible(), p.Visible) << p.Name;
  }
  // At start PanelEQ is shown and PanelKar hidden, so the rule holds before any action.
  ExpectPanelsExclusive("start");
}

TEST_F(MainWindow, EveryPlayerControlWithItsKindHintAndHandler) {
  const struct {
    const char* Name;
    const char* Hint;
    int Group;  // 0: a plain button
    bool AllowAllUp, DownAtStart;
    const char* Handler;  // "" for none
  } buttons[] = {
      {"SpBtnPrevious", "Previous", 0, false, false, "SpBtnPreviousClick"},
      {"SpBtnPlay", "Play/Start", 1, true, false, "SpBtnPlayClick"},
      {"SpBtnNext", "Next", 0, false, false, "SpBtnNextClick"},
      {"SpBtnPause", "Pause", 2, true, false, "SpBtnPauseClick"},
      {"SpBtnStop", "Stop", 4, true, true, "SpBtnStopClick"},
      {"SpBtnRec", "Record", 3, true, false, "SpBtnRecClick"},
      {"SpBtnOpen", "OpenAudioFile/OpenPlaylist", 0, false, false, "SpBtnOpenClick"},
      {"SpBtnSaveList", "SavePlaylist", 0, false, false, "SpBtnSaveListClick"},
      {"SpBtnCloseFile", "CloseFile", 0, false, false, "SpBtnCloseFileClick"},
      {"SpBtnCloseAll", "CloseAllFiles", 0, false, false, "SpBtnCloseAllClick"},
      {"SpBtnRandom", "RandomPlay", 1, true, false, ""},
      {"SpBtnViewTxt", "View/Hide LyricsWindow", 0, false, false, "SpBtnViewTxtClick"},
      {"SpBtnRipFile", "Convert/Rip files", 0, false, false, "SpBtnRipFileClick"},
      {"SpBtnProp", "ViewAudioProperties", 0, false, false, "SpBtnPropClick"},
      {"SpBtnReset", "ResetEqualizer", 0, false, false, "SpBtnResetClick"},
      {"SpBtnSaveATxt", "SaveTextFile", 0, false, false, "SpBtnSaveATxtClick"},
  };
  for (const auto& b : buttons) {
    auto* button = Find<TFSpeedButton>(b.Name);
    ASSERT_NE(button, nullptr) << b.Name;
    // Converting the tooltip to std::string makes the comparison with the const char* hint go by
    // content rather than by pointer.
    EXPECT_EQ(button->toolTip().toStdString(), b.Hint) << b.Name;
    EXPECT_EQ(button->GetGroupIndex(), b.Group) << b.Name;
    EXPECT_EQ(button->GetAllowAllUp(), b.AllowAllUp) << b.Name;
    EXPECT_EQ(button->GetDown(), b.DownAtStart) << b.Name;
    // Clearing here makes front() below the first handler this button's click ran.
    Form.Calls.clear();
    // A click from code runs the handler (which may click others) and leaves Down alone.
    FormsGuarded([&] { button->Click(); });
    EXPECT_EQ(button->GetDown(), b.DownAtStart) << b.Name;
    // The clicked handler runs first; it may call others (the record dialog's close sets the format).
    EXPECT_EQ(Form.Calls.empty() ? std::string() : Form.Calls.front(), b.Handler) << b.Name;
    // The user's click of a grouped button toggles it before the handler runs.
    bool downInHandler = !b.DownAtStart;
    // The original handler is saved so the wrapper can chain to it. It is put back at the end of
    // the iteration, so no lambda holding references to this iteration's locals outlives them.
    auto handler = button->OnClick;
    button->OnClick = [&] {
      downInHandler = button->GetDown();
      if (handler) handler();
    };
    // Lowercase click() simulates the user's press through the Qt button. Unlike Click() above, it
    // toggles a checkable button before the handler sees it.
    button->click();
    // Only grouped buttons toggle. For plain ones downInHandler is not checked. Example: SpBtnStop
    // starts down, so its handler must see Down false.
    if (b.Group > 0) {
      EXPECT_EQ(downInHandler, !b.DownAtStart) << b.Name;
      // Putting Down back keeps the button's state for the rest of the loop equal to its start
      // state.
      button->SetDown(b.DownAtStart);
    }
    button->OnClick = handler;
    ExpectPanelsExclusive(b.Name);
  }
  // SpBtnClose is only looked up, not clicked, because its click runs the quit sequence checked in
  // the last test.
  ASSERT_NE(Find<TFSpeedButton>("SpBtnClose"), nullptr);
  EXPECT_EQ(Find<TFSpeedButton>("SpBtnClose")->toolTip(), "Quit");
  auto* reset = Find<TFSpeedButton>("SpBtnReset");
  EXPECT_EQ(reset->text(), "Reset");
  EXPECT_EQ(reset->parentWidget(), Form.PanelEQ);

  auto* list = Find<QListWidget>("LBoxFiles");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->toolTip(), "VelmorPlayerFileList");
  // QColor::name() gives "#rrggbb" in lower case, so these checks require the style sheet to write
  // its colours in exactly that form.
  EXPECT_TRUE(list->styleSheet().contains(ColorToQColor(16646143).name()));
  EXPECT_TRUE(list->styleSheet().contains(ColorToQColor(clMaroon).name()));
  const struct {
    const char* Name;
    const char* Caption;
    TColor Color;
  } labels[] = {{"Panel1", " FileName:", clMaroon}, {"Panel3", " Length:", -1}};
  for (const auto& l : labels) {
    auto* label = Find<QLabel>(l.Name);
    ASSERT_NE(label, nullptr) << l.Name;
    // The handlers clicked above may have written a name after the caption.
    EXPECT_TRUE(label->text().startsWith(l.Caption)) << l.Name;
    if (l.Color >= 0) {
      EXPECT_TRUE(label->styleSheet().contains(ColorToQColor(l.Color).name())) << l.Name;
    }
  }
  // The list's clicks reach their handlers (which go on to Stop and Play).
  list->addItem("a.wav");
  Form.Calls.clear();
  emit list->itemClicked(list->item(0));
  emit list->itemDoubleClicked(list->item(0));
  // The click handler must come first. The double-click handler is only searched for anywhere,
  // since the click handlers themselves call others.
  ASSERT_FALSE(Form.Calls.empty());
  EXPECT_EQ(Form.Calls.front(), "LBoxFilesClick");
  EXPECT_NE(std::find(Form.Calls.begin(), Form.Calls.end(), "LBoxFilesDblClick"), Form.Calls.end());

  auto* format = Find<QComboBox>("CBoxFormat");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->toolTip(), "Rip & Rec file format");
  EXPECT_EQ(format->isEditable(), false);
  const char* items[] = {
      "Rip & Rec file format: Wave audio file",      "Rip & Rec file format TrueAudio file",
      "Rip & Rec file format: OggVorbis audio file", "Rip & Rec file format: Flac audio file",
      "Rip & Rec file format: MonkeysAudio file",    "Rip & Rec file format: Musepack audio file",
      "Rip & Rec file format: Wavpack audio file",   "Rip & Rec file format: WMA audio file",
  };
  // Asserting the count before the loop keeps itemText(i) from reading past the list.
  ASSERT_EQ(format->count(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(format->itemText(i), items[i]);
  EXPECT_EQ(format->currentIndex(), 0);
  Form.Calls.clear();
  // activated is the signal for a user's choice, so this exercises the handler the way a pick from
  // the list would.
  emit format->activated(2);
  EXPECT_EQ(Form.Last(), "CBoxFormatChange");

  auto* progress = Find<QProgressBar>("ProgressBar");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->minimum(), 0);
  EXPECT_EQ(progress->maximum(), 100);
  EXPECT_TRUE(progress->styleSheet().contains(ColorToQColor(8421631).name()));
  EXPECT_TRUE(progress->styleSheet().contains(ColorToQColor(16771519).name()));
}

TEST_F(MainWindow, EveryTrackBarWithItsRangePositionHintAndHandler) {
  const struct {
    const char* Name;
    Qt::Orientation Orientation;
    int Min, Max, Position;
    const char* Hint;  // after start-up
    QSlider::TickPosition Ticks;
    const char* Handler;
    const char* KeyHandler;
  } bars[] = {
      {"TrackBarPos", Qt::Horizontal, 0, 100, 0, "Position", QSlider::NoTicks, "TrackBarPosChange", ""},
      {"TrackBarVol", Qt::Vertical, 0, 10000, 2000, "PlayVolume: 80", QSlider::NoTicks, "TrackBarVolChange",
       "TrackBarVolKeyDown"},
      {"TrackBarRecVol", Qt::Vertical, 0, 10000, 2000, "RecordVolume: 80", QSlider::NoTicks, "TrackBarRecVolChange",
       "TrackBarRecVolKeyDown"},
      {"TrackBar1", Qt::Vertical, 0, 40, 30, "0 dB", QSlider::TicksBothSides, "TrackBar1Change", ""},
      {"TrackBar5", Qt::Vertical, 0, 40, 30, "0 dB", QSlider::TicksBothSides, "TrackBar1Change", ""},
      {"TrackBar10", Qt::Vertical, 0, 40, 30, "0 dB", QSlider::TicksBothSides, "TrackBar1Change", ""},
      {"TrackBarASync", Qt::Horizontal, -50000, 50000, 0, "", QSlider::TicksAbove, "TrackBarASyncChange",
       "TrackBarASyncKeyDown"},
  };
  for (const auto& b : bars) {
    auto* bar = Find<TFTrackBar>(b.Name);
    ASSERT_NE(bar, nullptr) << b.Name;
    EXPECT_EQ(bar->orientation(), b.Orientation) << b.Name;
    EXPECT_EQ(bar->GetMin(), b.Min) << b.Name;
    EXPECT_EQ(bar->GetMax(), b.Max) << b.Name;
    EXPECT_EQ(bar->GetPosition(), b.Position) << b.Name;
    EXPECT_EQ(bar->GetHint(), b.Hint) << b.Name;
    EXPECT_EQ(bar->tickPosition(), b.Ticks) << b.Name;
    EXPECT_EQ(bar->cursor().shape(), Qt::PointingHandCursor) << b.Name;
    // Vertical bars have position 0 at the top.
    if (b.Orientation == Qt::Vertical) {
      EXPECT_TRUE(bar->invertedAppearance()) << b.Name;
    }
    Form.Calls.clear();
    // The new position always differs from the current one: Position+1, or Min when already at
    // Max. For example, TrackBarPos moves from 0 to 1, so the change handler must fire.
    bar->SetPosition(b.Position == b.Max ? b.Min : b.Position + 1);
    // The handler may appear anywhere in Calls, not only first.
    EXPECT_NE(std::find(Form.Calls.begin(), Form.Calls.end(), b.Handler), Form.Calls.end()) << b.Name;
    // Set to the value it has: no change event.
    Form.Calls.clear();
    bar->SetPosition(bar->GetPosition());
    EXPECT_TRUE(Form.Calls.empty()) << b.Name;
    // An empty KeyHandler string means the bar has no key handler to test.
    if (*b.KeyHandler) {
      // sendEvent delivers synchronously. Calls is still empty from the check above, so front() is
      // the first handler the key ran.
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
      QCoreApplication::sendEvent(bar, &key);
      EXPECT_EQ(Form.Calls.front(), b.KeyHandler) << b.Name;
    }
  }
  // The texts use a comma as the decimal sign, so "31,25" corresponds to the 31.25 Hz equaliser
  // channel checked later.
  const char* labels[] = {"31,25", "62,5", "125", "250", "500", "1000", "2000", "4000", "8000", "16000Hz"};
  for (std::size_t i = 0; i < 10; ++i) {
    // EQLabels is indexed 0..9 in the same order as the equaliser's ten channels.
    EXPECT_EQ(Form.EQLabels[i]->text().toStdString(), labels[i]);
    EXPECT_EQ(Form.EQLabels[i]->parentWidget(), Form.PanelEQ);
  }
}

TEST_F(MainWindow, GaugesAreSegmentedBarsInThreeBands) {
  const struct {
    const char* Name;
    const char* Panel;
    double Gap;
  } gauges[] = {
      {"GaugeAVol1", "PanelPlayMeter", 0.02},
      {"GaugeAVol2", "PanelPlayMeter", 0.02},
      {"GaugeRecVol1", "PanelRecMeter", 0.04},
      {"GaugeRecVol2", "PanelRecMeter", 0.04},
  };
  for (const auto& g : gauges) {
    auto* gauge = Find<TILProgressBar>(g.Name);
    ASSERT_NE(gauge, nullptr) << g.Name;
    // The play gauges sit on PanelPlayMeter and the record gauges on PanelRecMeter, and only the
    // gap between blocks differs between the pairs.
    EXPECT_EQ(gauge->parentWidget()->objectName(), g.Panel) << g.Name;
    EXPECT_TRUE(gauge->GetVertical());
    EXPECT_DOUBLE_EQ(gauge->GetBlockSize(), 0.06);
    EXPECT_DOUBLE_EQ(gauge->GetBlockGap(), g.Gap);
    // The band count is asserted before indexing [0]..[2].
    ASSERT_EQ(gauge->GetBands().size(), 3u);
    EXPECT_EQ(gauge->GetBands()[0].Color, clLime);
    EXPECT_DOUBLE_EQ(gauge->GetBands()[0].Length, 3);
    EXPECT_EQ(gauge->GetBands()[1].Color, clYellow);
    EXPECT_DOUBLE_EQ(gauge->GetBands()[1].Length, 1.5);
    EXPECT_EQ(gauge->GetBands()[2].Color, clRed);
    EXPECT_DOUBLE_EQ(gauge->GetBands()[2].Length, 1.5);
    EXPECT_TRUE(gauge->GetInputPin().IsConnected()) << g.Name;
  }
}

// The file name and length panels end before the volume slider, with every edge drawn.
TEST_F(MainWindow, TheStatusPanelsShowTheirWholeFrameLeftOfTheVolumeSlider) {
  // The window background colour is the reference each drawn edge must stand out from.
  const QColor window = Form.palette().color(QPalette::Window);
  for (QLabel* panel : {Form.Panel1, Form.Panel3}) {
    const QRect at = panel->geometry();
    // The right edge must lie strictly left of the slider and no further right than the format
    // box's right edge.
    EXPECT_LT(at.right(), Form.TrackBarVol->geometry().left()) << panel->objectName().toStdString();
    EXPECT_LE(at.right(), Form.CBoxFormat->geometry().right()) << panel->objectName().toStdString();
    // Grabbing just the panel's rectangle yields an image the panel's size, so its borders are at
    // row and column 0 and at width-1 and height-1.
    const QImage image = Form.PanelPlayer->grab(at).toImage();
    const int mid = image.height() / 2;
    // Samples the midpoint of each of the four edges: left, right, top and bottom.
    for (const QPoint edge : {QPoint(0, mid), QPoint(image.width() - 1, mid), QPoint(image.width() / 2, 0),
                              QPoint(image.width() / 2, image.height() - 1)}) {
      const QColor seen = image.pixelColor(edge);
      // The summed absolute RGB difference runs from 0 to 765. For example, a pixel 20 away in
      // every channel gives exactly 60, the least that passes.
      const int contrast = std::abs(seen.red() - window.red()) + std::abs(seen.green() - window.green()) +
                           std::abs(seen.blue() - window.blue());
      EXPECT_GE(contrast, 60) << panel->objectName().toStdString() << " edge at " << edge.x() << "," << edge.y();
    }
  }
}

TEST_F(MainWindow, TheLyricsPanel) {
  auto* memo = Find<QPlainTextEdit>("MemoKar");
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->font().family(), "Lucida Calligraphy");
  // Stored 19 pixels high; start-up applies the size box's choice (14 points) to it.
  EXPECT_EQ(memo->font().pointSize(), 14);
  EXPECT_TRUE(memo->styleSheet().contains(ColorToQColor(clNavy).name()));
  EXPECT_TRUE(memo->styleSheet().contains(ColorToQColor(16646143).name()));
  // A plain text document always has at least one block, so 1 means the memo holds no second
  // paragraph at start.
  EXPECT_EQ(memo->blockCount(), 1);
  auto* colour = Find<QComboBox>("ColorBoxATxt");
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->toolTip(), "FontColor");
  EXPECT_EQ(colour->currentData().toInt(), clNavy);
  // Names a person reads; the colour itself is what the settings keep.
  QStringList colours;
  for (int i = 0; i < colour->count(); ++i) colours << colour->itemText(i);
  EXPECT_EQ(colours, QStringList({"Black", "Maroon", "Green", "Navy", "Red", "Lime", "Yellow"}));
  EXPECT_EQ(colour->currentText(), "Navy");
  auto* size = Find<QComboBox>("ComboBoxATxt");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->toolTip(), "FontSize");
  QStringList sizes;
  for (int i = 0; i < size->count(); ++i) sizes << size->itemText(i);
  EXPECT_EQ(sizes, QStringList({"7", "8", "9", "10", "11", "12", "14", "16", "18", "20"}));
  // Index 6 of the size list is "14", which matches the 14-point memo font checked above.
  EXPECT_EQ(size->currentIndex(), 6);
  EXPECT_EQ(Find<QLabel>("LabelSync")->text(), "Sync position");
  EXPECT_EQ(Find<QLabel>("LabelSync")->parentWidget(), Form.PanelSync);
  Form.Calls.clear();
  emit colour->activated(1);
  emit size->activated(2);
  // The exact vector means each activation ran only its own handler, in that order.
  EXPECT_EQ(Form.Calls, (std::vector<std::string>{"ColorBoxATxtChange", "ComboBoxATxtChange"}));
}

TEST_F(MainWindow, TheMenuWithCaptionsShortcutsAndHandlers) {
  const struct {
    const char* Name;
    const char* Menu;
    const char* Caption;
    const char* Shortcut;
    bool Enabled, Visible;
    const char* Handler;  // "": opens a web address
  } items[] = {
      {"MenuOpenAudioFile", "File", "OpenAudioFile", "Ctrl+F", true, true, "MenuOpenAudioFileClick"},
      {"MenuOpenPlayList", "File", "OpenPlayList", "Ctrl+L", true, true, "MenuOpenPlayListClick"},
      {"MenuSavePlayList", "File", "SavePlayList", "F9", true, true, "SpBtnSaveListClick"},
      {"MenuSavePlayListAs", "File", "SavePlayListAs...", "", true, true, "MenuSavePlayListAsClick"},
      {"MenuRipFile", "File", "Convert/Rip files", "", true, true, "SpBtnRipFileClick"},
      {"MenuRec", "File", "RecordFile", "", true, true, "SpBtnRecClick"},
      {"MenuCloseRec", "File", "CloseRecording", "", false, true, "MenuCloseRecClick"},
      {"MenuCloseFile", "File", "CloseSelectedFile", "Del", true, true, "SpBtnCloseFileClick"},
      {"MenuCloseAll", "File", "CloseAllFiles", "Ctrl+Del", true, true, "SpBtnCloseAllClick"},
      {"MenuQuit", "File", "Close", "Ctrl+Q", true, true, "SpBtnCloseClick"},
      {"MenuAudioProperties", "View", "AudioProperties", "", true, true, "SpBtnPropClick"},
      {"ViewHideLyricsWindow1", "View", "View/Hide LyricsWindow", "", true, true, "SpBtnViewTxtClick"},
      {"MenuPlay2", "Play", "Play", "Ctrl+P", true, true, "SpBtnPlayClick"},
      {"MenuRepeatPlay", "Play", "RepeatPlay", "Ctrl+R", true, true, "MenuRepeatPlayClick"},
      {"MenuPause", "Action", "Pause", "Ctrl+B", true, true, "SpBtnPauseClick"},
      {"MenuStop", "Action", "Stop", "Ctrl+S", true, true, "SpBtnStopClick"},
      {"MenuOpenHelp", "Help", "OpenHelpFile", "F1", true, true, "MenuOpenHelpClick"},
      {"BrowseURL1", "Help", "HomePage", "Ctrl+W", true, true, ""},
      {"MenuSupport", "Help", "Support", "", true, true, "MenuSupportClick"},
      {"BrowseURL3", "Help", "Download", "Ctrl+D", true, true, ""},
      {"MenuAbout", "Help", "About...", "", true, true, "MenuAboutClick"},
      {"BrowseURL4", "Help", "DownloadDirectX", "", true, false, ""},
  };
  // These members are the same action objects, not copies with equal text.
  EXPECT_EQ(Form.MenuHomePage, Form.BrowseURL1);
  EXPECT_EQ(Form.MenuDownload, Form.BrowseURL3);
  EXPECT_EQ(Form.MenuDownDirectX, Form.BrowseURL4);
  // The Play submenu is nested inside the Action menu.
  EXPECT_TRUE(Form.MenuAction->actions().contains(Form.MenuActionPlay->menuAction()));
  for (const auto& i : items) {
    auto* action = Find<QAction>(i.Name);
    ASSERT_NE(action, nullptr) << i.Name;
    EXPECT_EQ(action->text().toStdString(), i.Caption) << i.Name;
    EXPECT_EQ(action->shortcut(), QKeySequence(i.Shortcut)) << i.Name;
    // Enabled is expected only when the item is also visible. BrowseURL4 is hidden, so it must be
    // disabled, and MenuCloseRec is disabled on its own.
    EXPECT_EQ(action->isEnabled(), i.Enabled && i.Visible) << i.Name;
    EXPECT_EQ(action->isVisible(), i.Visible) << i.Name;
    // The owning menu is found among the action's associated objects. If several are menus, the
    // last one wins.
    QMenu* menu = nullptr;
    for (QObject* w : action->associatedObjects())
      if (auto* m = qobject_cast<QMenu*>(w)) menu = m;
    ASSERT_NE(menu, nullptr) << i.Name;
    EXPECT_EQ(menu->title().toStdString(), i.Menu) << i.Name;
    Form.Calls.clear();
    Env.Shell->Started.clear();
    // QAction::trigger does nothing on a disabled action, so the action is enabled just for the
    // trigger. This lets MenuCloseRec's handler be checked, then the stored state is restored.
    action->setEnabled(true);
    action->trigger();
    action->setEnabled(i.Enabled);
    if (*i.Handler) {
      ASSERT_FALSE(Form.Calls.empty()) << i.Name;
      EXPECT_EQ(Form.Calls.front(), i.Handler) << i.Name;
    } else {
      // Items with no handler must start exactly one shell command, with xdg-open as its first
      // argument.
      ASSERT_EQ(Env.Shell->Started.size(), 1u) << i.Name;
      EXPECT_EQ(Env.Shell->Started[0][0], "xdg-open");
      EXPECT_EQ(action->property("category").toString(), "Internet");
    }
    ExpectPanelsExclusive(i.Name);
  }
  EXPECT_TRUE(Form.MenuRepeatPlay->isChecked());  // the handler set it
  // The form's RepeatPlay flag follows the checked menu item after the single trigger in the loop.
  EXPECT_TRUE(Form.RepeatPlay);
}

TEST_F(MainWindow, DialogsTimersAndHiddenLists) {
  const struct {
    // A reference member makes each entry check the form's own dialog object, not a copy.
    TFFileDialog& Dialog;
    bool Save, Multi;
    const char* Filter;
  } dialogs[] = {
      {Form.OpenDlg, false, true,
       "AudioFiles|*.wav;*.wave;*.tta;*.ogg;*.flac;*.ape;*.mpc;*.wv;*.mp3;*.wma;*.m4a;*.mp4;*.aac;*.mid;*.midi;*.kar;|"
       "PlayList (.slist)|*.slist"},
      {Form.OpenDlgRip, false, true,
       "AudioFiles|*.wav;*.wave;*.tta;*.ogg;*.flac;*.ape;*.mpc;*.wv;*.mp3;*.wma;*.m4a;*.mp4;*.aac;|PlayList (.slist)|*.slist"},
      {Form.SaveListDlg, true, false, "PlayList (slist)|*.slist"},
      {Form.SaveRecDlg, true, false,
       "Wave file (wav)|*.wav|TrueAudio file (tta)|*.tta|OggVorbis file (ogg)|*.ogg|Flac file (flac)|*.flac|"
       "Monkey'sAudio file (ape)|*.ape|Musepack file (mpc)|*.mpc|Wavpack file (wv)|*.wv|WMA file (wma)|*.wma"},
      {Form.SaveTextDlg, true, false, "Text Files(*.txt)|*.txt"},
  };
  for (const auto& d : dialogs) {
    EXPECT_EQ(d.Dialog.Filter, d.Filter);
    EXPECT_EQ(d.Dialog.Save, d.Save) << d.Filter;
    EXPECT_EQ(d.Dialog.MultiSelect, d.Multi) << d.Filter;
  }
  // The queued answer accepts with one file and filter index 3. Counting from 1, the third pair of
  // SaveRecDlg's filter is the ogg one, which matches the file name.
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {"/rec/take.ogg"}, 3});
  Form.Calls.clear();
  // Execute returns true on acceptance and stores the chosen file and filter index in the dialog.
  EXPECT_TRUE(Form.SaveRecDlg.Execute());
  EXPECT_EQ(Form.SaveRecDlg.FileName, "/rec/take.ogg");
  EXPECT_EQ(Form.SaveRecDlg.FilterIndex, 3);

  const struct {
    TFTimer* Timer;
    int Interval;
    const char* Handler;
  } timers[] = {{Form.TimerMess, 500, "TimerMessTimer"},
                {Form.TimerProp, 200, "TimerPropTimer"},
                {Form.TimerAKar, 10, "TimerAKarTimer"},
                {Form.TimerMKar, 100, "TimerMKarTimer"}};
  for (const auto& t : timers) {
    EXPECT_EQ(t.Timer->interval(), t.Interval);
    EXPECT_EQ(t.Timer->Tag, 0);
    // A tick runs its handler (these stop their timers again for now).
    Form.Calls.clear();
    // A zero interval makes the timer fire on the next event-loop pass, so one processEvents call
    // runs one tick. The stored interval is put back before the checks.
    t.Timer->setInterval(0);
    t.Timer->SetEnabled(true);
    QCoreApplication::processEvents();
    t.Timer->setInterval(t.Interval);
    ASSERT_FALSE(Form.Calls.empty());
    EXPECT_EQ(Form.Calls.front(), t.Handler);
  }
  // The properties timer stops itself at its eighth step.
  for (int step = 2; step <= 8; ++step) Form.TimerProp->OnTimer();
  EXPECT_FALSE(Form.TimerProp->GetEnabled());
  EXPECT_FALSE(Form.TimerAKar->GetEnabled());
  EXPECT_FALSE(Form.TimerMKar->GetEnabled());

  // The settings lists are not on screen. Their ItemIndex of 1 selects 44100, 16 and 1024.
  EXPECT_EQ(Form.CBoxSRate.Items, (std::vector<std::string>{"11025", "44100", "48000", "96000", "192000"}));
  EXPECT_EQ(Form.CBoxBits.Items, (std::vector<std::string>{"8", "16", "24", "32"}));
  EXPECT_EQ(Form.CBoxBuffer.Items, (std::vector<std::string>{"512", "1024", "2048"}));
  for (const TFDataList* l : {&Form.CBoxSRate, &Form.CBoxBits, &Form.CBoxBuffer}) EXPECT_EQ(l->ItemIndex, 1);
  // The output and capture device lists of the virtual devices, the first selected.
  ASSERT_FALSE(Form.CBoxPlay.Items.empty());
  EXPECT_EQ(Form.CBoxPlay.ItemIndex, 0);
  ASSERT_FALSE(Form.CBoxRec.Items.empty());
  EXPECT_EQ(Form.CBoxRec.ItemIndex, 0);
  // No MIDI devices from the library at hand.
  EXPECT_EQ(Form.CBoxMPlayDev.ItemIndex, -1);
  for (const TFDataList* l : {&Form.LBoxShortCut, &Form.LBoxCDdrive, &Form.LBoxCDTracknr, &Form.LBoxLoadList,
                              &Form.LBoxProp, &Form.LBoxAddData, &Form.LBoxDataCopy, &Form.LBoxMidiPath, &Form.Memo1})
    EXPECT_EQ(l->Count(), 0);
  // SpBtnTest is kept on the hidden PanelTest.
  EXPECT_EQ(Form.SpBtnTest->parentWidget(), Form.PanelTest);
}

TEST_F(MainWindow, ComponentsCarryTheirStoredSettings) {
  EXPECT_FALSE(Form.ALDSAudioPlayer.GetEnabled());
  EXPECT_FALSE(Form.ALOggPlayer1.GetEnabled());
  EXPECT_EQ(Form.ALOggPlayer1.GetBufferSize(), 2048);
  EXPECT_TRUE(Form.ALVorbisDecompressor1.GetThreading().GetEnabled());
  EXPECT_EQ(Form.ALVorbisDecompressor1.GetThreading().GetPriority(), tpTimeCritical);
  EXPECT_EQ(Form.ALVorbisDecompressor1.GetAudioFormat().GetSampleRate(), 44100u);
  EXPECT_EQ(Form.ALVorbisDecompressor1.GetAudioFormat().GetBufferSize(), 4096u);
  EXPECT_TRUE(Form.ALAudioMixer.GetThreading().GetEnabled());
  EXPECT_EQ(Form.ALAudioMixer.GetThreading().GetPriority(), tpTimeCritical);
  EXPECT_TRUE(Form.ALAudioMixer.GetAudioFormat().GetEnabled());
  EXPECT_EQ(Form.ALAudioMixer.GetAudioFormat().GetSampleRate(), 44100u);
  EXPECT_EQ(Form.ALAudioMixer.GetAudioFormat().GetBufferSize(), 2048u);
  // The channel count is asserted before indexing [0] and [1].
  ASSERT_EQ(Form.ALAudioMixer.GetChannels().Count(), 2u);
  // The stored slider positions applied at start: 0.8 on both play channels.
  EXPECT_DOUBLE_EQ(Form.ALAudioMixer.GetChannels()[0].GetCoefficient(), 0.8);
  EXPECT_DOUBLE_EQ(Form.ALAudioMixer.GetChannels()[1].GetCoefficient(), 0.8);
  ASSERT_EQ(Form.ALGraphicEQ.GetChannels().GetCount(), 10u);
  // These match the equaliser labels, with "31,25" and "62,5" read with a decimal comma.
  const double frequencies[] = {31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_DOUBLE_EQ(Form.ALGraphicEQ.GetChannels()[i].GetFrequency(), frequencies[i]);
    EXPECT_DOUBLE_EQ(Form.ALGraphicEQ.GetChannels()[i].GetCoefficient(), 1.0);
  }
  EXPECT_EQ(Form.ALGraphicEQ.GetThreading().GetPriority(), tpTimeCritical);
  EXPECT_FALSE(Form.ALGraphicEQ.GetThreading().GetEnabled());
  EXPECT_EQ(Form.ALAudioOut.GetPrefillInterval(), 200u);
  for (const TALPPMMeter* m : {&Form.ALPPMPlayMeter, &Form.ALPPMRecMeter}) {
    EXPECT_EQ(m->GetPeriod(), 50u);
    EXPECT_EQ(m->GetHalfLife(), 500);
  }
  EXPECT_FALSE(Form.ALAudioIn.GetEnabled());
  EXPECT_EQ(Form.ALAudioIn.GetAudioFormat().GetSampleRate(), 44100u);
  EXPECT_TRUE(Form.ALAudioRecMixer.GetAudioFormat().GetEnabled());
  EXPECT_EQ(Form.ALAudioRecMixer.GetAudioFormat().GetSampleRate(), 44100u);
  ASSERT_EQ(Form.ALAudioRecMixer.GetChannels().Count(), 1u);
  EXPECT_DOUBLE_EQ(Form.ALAudioRecMixer.GetChannels()[0].GetCoefficient(), 0.8);
  EXPECT_FALSE(Form.ALWaveLogger.GetEnabled());
  EXPECT_FALSE(Form.ALVorbisCompressor.GetEnabled());
  EXPECT_FALSE(Form.ALOggLogger.GetEnabled());
  // Wiring: every pin of the two chains is connected.
  EXPECT_TRUE(Form.ALDSAudioPlayer.GetOutputPin().IsConnected());
  EXPECT_TRUE(Form.ALAudioSwitch.GetOutputPin().IsConnected());
  EXPECT_TRUE(Form.ALOggPlayer1.GetOutputPin().IsConnected());
  EXPECT_TRUE(Form.ALVorbisDecompressor1.GetOutputPin().IsConnected());
  EXPECT_TRUE(Form.ALOggSwitch.GetOutputPin().IsConnected());
  EXPECT_TRUE(Form.ALAudioMixer.GetOutputPin().IsConnected());
  EXPECT_TRUE(Form.ALAudioOut.GetInputPin().IsConnected());
  EXPECT_TRUE(Form.ALPPMPlayMeter.GetInputPin().IsConnected());
  EXPECT_TRUE(Form.ALAudioIn.GetOutputPin().IsConnected());
  EXPECT_TRUE(Form.ALPPMRecMeter.GetInputPin().IsConnected());
  EXPECT_TRUE(Form.ALWaveLogger.GetInputPin().IsConnected());
  EXPECT_TRUE(Form.ALVorbisCompressor.GetInputPin().IsConnected());
  EXPECT_TRUE(Form.ALOggLogger.GetInputPin().IsConnected());
  // Files: the writers' stored settings.
  EXPECT_EQ(Form.WaveOut1.WavType(), wtPCM);
  EXPECT_EQ(Form.WaveOutPConv.WavType(), wtPCM);
  EXPECT_FLOAT_EQ(Form.VorbisOut1.Compression(), 0.2f);
  EXPECT_FLOAT_EQ(Form.MPCOut1.Quality(), 5.0f);
  EXPECT_FLOAT_EQ(Form.MPCOutRec.Quality(), 5.0f);
  EXPECT_EQ(Form.WMAOut1.DesiredBitrate(), 128u);
  EXPECT_FALSE(Form.WMAOut1.Lossless());
  EXPECT_EQ(Form.WMAOutRec.DesiredBitrate(), 0u);
  EXPECT_TRUE(Form.WMAOutRec.Lossless());
  // Both pointers are cast to one type, because a braced list of differently typed pointers cannot
  // be deduced as a single initializer list.
  for (const TWMIn* in : {static_cast<const TWMIn*>(&Form.WMIn1), static_cast<const TWMIn*>(&Form.MP3In1)}) {
    EXPECT_FALSE(in->HighPrecision());
    EXPECT_EQ(in->OutputChannels(), cnMonoOrStereo);
  }
  // Naming the initializer_list type lets each writer's pointer convert to the common base before
  // the loop.
  for (const TAuFileOut* out : std::initializer_list<const TAuFileOut*>{
           &Form.WaveOut1, &Form.TTAOut1, &Form.VorbisOut1, &Form.FLACOut1, &Form.MACOut1, &Form.MPCOut1, &Form.WVOut1,
           &Form.TTAOutRec, &Form.FLACOutRec, &Form.MACOutRec, &Form.MPCOutRec, &Form.WVOutRec, &Form.WaveOutPConv})
    EXPECT_EQ(out->ShareMode(), 0);
  for (TAuOutput* out :
       std::initializer_list<TAuOutput*>{&Form.WaveOut1, &Form.TTAOut1, &Form.VorbisOut1, &Form.FLACOut1, &Form.MACOut1,
                                         &Form.MPCOut1, &Form.WVOut1, &Form.WMAOut1}) {
    // Each callback is asserted set before it is called, since calling an empty one would fail
    // instead of just failing the check.
    ASSERT_TRUE(out->OnDone);
    ASSERT_TRUE(out->OnProgress);
    Form.Calls.clear();
    // Only the first group's done callback is traced to OutputDone. The recording writers below
    // are only required to have both callbacks set.
    out->OnDone(out);
    EXPECT_EQ(Form.Last(), "OutputDone");
  }
  for (TAuOutput* out :
       std::initializer_list<TAuOutput*>{&Form.TTAOutRec, &Form.FLACOutRec, &Form.MACOutRec, &Form.MPCOutRec,
                                         &Form.WVOutRec, &Form.WMAOutRec, &Form.WaveOutPConv}) {
    EXPECT_TRUE(out->OnDone);
    EXPECT_TRUE(out->OnProgress);
  }
  // At start no input file is open and no writer is current.
  EXPECT_EQ(Form.FIn, nullptr);
  EXPECT_EQ(Form.CurrentOutput, nullptr);
}

TEST_F(MainWindow, StateFieldsStartAsDescribed) {
  EXPECT_EQ(Form.Selected, -1);
  EXPECT_EQ(Form.OldSelected, -1);
  EXPECT_EQ(Form.RandomItems, -1);
  EXPECT_EQ(Form.RndmSong, -1);
  EXPECT_EQ(Form.iWavPos, 0);
  EXPECT_EQ(Form.sTxtCount, "0");
  EXPECT_EQ(Form.sAddIndex, "0");
  // The flags are copied into the list by value, so each one is read as it stands after start-up.
  for (bool flag : {Form.Ripping, Form.ListOpened, Form.APlay, Form.MPlayCreated, Form.NextOrPrev, Form.DoPosChange,
                    Form.Progress, Form.Recording, Form.WillCloseApp, Form.ReadyClose, Form.LoadStartFile})
    EXPECT_FALSE(flag);
  EXPECT_TRUE(Form.Form1Ready);
  // The temp folder is the Temp/ folder under the environment's base directory.
  EXPECT_EQ(Form.sTempDir, Env.Dir / "Temp/");
  EXPECT_FALSE(Form.sAppDir.empty());
  // The folders made at start, in the public folder.
  for (const char* sub : {"Users/Public/VelmorMini4", "Users/Public/KVRegistration"})
    EXPECT_TRUE(std::filesystem::is_directory(Env.Dir / sub)) << sub;
  // Start-up must not have shown any message.
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

TEST_F(MainWindow, QuitRunsTheCloseSequenceAndEndsTheProcess) {
  // Click() runs the handler from code, the same way the button test does.
  Form.SpBtnClose->Click();
  EXPECT_TRUE(Form.WillCloseApp);
  EXPECT_TRUE(Form.ReadyClose);
  // Ended holds each exit code requested. Exactly one request, with code 0, must be made.
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
  // The close sequence leaves the audio output disabled.
  EXPECT_FALSE(Form.ALAudioOut.GetEnabled());
}

}  // namespace
