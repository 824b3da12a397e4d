// The user-interface layer: colours, tick waits, scripted dialogs and filters, the guard and
// its silent abort, the busy cursor, one posted event per batch of the main-thread queue, the
// position slider's repaints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsColor.h"
#include "platform/forms/FormsControls.h"
#include "platform/forms/FormsCursor.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsEventPoster.h"
#include "platform/forms/FormsTicks.h"
#include "platform/pack/SLMainThread.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_files.h"

namespace {

TEST(FormsColor, StoredValuesAreBlueGreenRed) {
  struct {
    TColor Color;
    int R, G, B;
  } cases[] = {
      {16514039, 0xF7, 0xFB, 0xFB}, {16646143, 0xFF, 0xFF, 0xFD}, {8421631, 0xFF, 0x80, 0x80},
      {16771519, 0xBF, 0xE9, 0xFF}, {clMaroon, 0x80, 0, 0},       {clNavy, 0, 0, 0x80},
      {clLime, 0, 0xFF, 0},         {clRed, 0xFF, 0, 0},          {clYellow, 0xFF, 0xFF, 0},
  };
  for (const auto& c : cases) {
    const QColor q = ColorToQColor(c.Color);
    EXPECT_EQ(q.red(), c.R) << c.Color;
    EXPECT_EQ(q.green(), c.G) << c.Color;
    EXPECT_EQ(q.blue(), c.B) << c.Color;
    EXPECT_EQ(QColorToColor(q), c.Color);
  }
}

// Every read moves the clock on by one millisecond.
class TSteppingTicks final : public TFTickSource {
 public:
  explicit TSteppingTicks(std::uint32_t AStart) : Now(AStart) {}
  std::uint32_t GetTickCount() override {
    ++Reads;
    return Now++;
  }
  std::uint32_t Now;
  int Reads = 0;
};

TEST(FormsTicks, MoreThanAndAtLeastSpinToTheirThresholdAcrossTheWrap) {
  for (const std::uint32_t start : {0u, 0xFFFFFFF0u}) {
    auto ticks = std::make_shared<TSteppingTicks>(start);
    auto previous = SetTicks(ticks);
    TickWaitMoreThan(20);  // the start, then reads until now - start = 21
    EXPECT_EQ(ticks->Reads, 1 + 21) << start;
    ticks->Reads = 0;
    TickWaitAtLeast(20);
    EXPECT_EQ(ticks->Reads, 1 + 20) << start;
    SetTicks(previous);
  }
}

TEST(FormsTicks, ManualTicksRecordTheWaitsAndMoveOn) {
  auto ticks = std::make_shared<TFManualTicks>(100);
  auto previous = SetTicks(ticks);
  TickWaitMoreThan(10);
  TickWaitAtLeast(50);
  EXPECT_EQ(GetTickCount(), 100u + 11 + 50);
  ASSERT_EQ(ticks->Waits().size(), 2u);
  EXPECT_EQ(ticks->Waits()[0].Ms, 10u);
  EXPECT_FALSE(ticks->Waits()[0].AtLeast);
  EXPECT_TRUE(ticks->Waits()[1].AtLeast);
  EXPECT_EQ(ticks->WaitedMs(), 61u);
  SetTicks(previous);
}

TEST(FormsTicks, TheSystemTickCountAdvances) {
  TFSystemTicks ticks;
  const auto start = ticks.GetTickCount();
  ticks.WaitMoreThan(2);
  EXPECT_GT(static_cast<std::uint32_t>(ticks.GetTickCount() - start), 2u);
}

std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The window waits between component steps for up to a few hundred milliseconds: the waits
// last to their tick and leave the processor to the chain meanwhile.
TEST(FormsTicks, SystemWaitsLastToTheirTickWithTheProcessorIdle) {
  TFSystemTicks ticks;
  for (const bool atLeast : {false, true}) {
    for (const std::uint32_t ms : {0u, 1u, 120u}) {
      const auto cpu = ThreadCpuTime();
      const std::uint32_t start = ticks.GetTickCount();
      atLeast ? ticks.WaitAtLeast(ms) : ticks.WaitMoreThan(ms);
      const std::uint32_t waited = ticks.GetTickCount() - start;
      const auto busy = ThreadCpuTime() - cpu;
      EXPECT_GE(waited, atLeast ? ms : ms + 1) << atLeast << " " << ms;
      if (ms >= 100) {
        EXPECT_LT(busy, std::chrono::milliseconds(ms / 4)) << atLeast << " " << ms;
      }
    }
  }
}

// A source whose time another thread moves on wakes its waiter when that time comes.
class TMovedTicks final : public TFTickSource {
 public:
  std::uint32_t GetTickCount() override {
    ++Reads;
    return Now.load();
  }
  std::atomic<std::uint32_t> Now{0};
  std::atomic<int> Reads{0};
};

TEST(FormsTicks, AWaitOnATickSourceMovedByAnotherThreadEndsWhenItsTimeComes) {
  TMovedTicks ticks;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    ticks.WaitMoreThan(50);
    done = true;
  });
  while (ticks.Reads < 3) std::this_thread::yield();
  ticks.Now = 50;
  const int seen = ticks.Reads;
  while (ticks.Reads < seen + 3) std::this_thread::yield();
  EXPECT_FALSE(done);
  ticks.Now = 51;
  waiter.join();
  EXPECT_TRUE(done);
}

TEST(FormsDialogs, FiltersBecomeQtFilters) {
  const struct {
    const char* Stored;
    const char* Qt;
  } cases[] = {
      {"PlayList (slist)|*.slist", "PlayList (slist) (*.slist)"},
      {"AudioFiles|*.wav;*.kar;|PlayList (.slist)|*.slist", "AudioFiles (*.wav *.kar);;PlayList (.slist) (*.slist)"},
      {"Wave file (wav)|*.wav|TrueAudio file (tta)|*.tta", "Wave file (wav) (*.wav);;TrueAudio file (tta) (*.tta)"},
      {"Empty|;|Text Files(*.txt)|*.txt", "Text Files(*.txt) (*.txt)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FiltersToQt(c.Stored), c.Qt) << c.Stored;
}

TEST(FormsDialogs, ScriptedAnswersInOrderRunWhileOpenAndRecordTheQuestions) {
  auto script = std::make_shared<TFScriptedDialogs>();
  auto previous = SetDialogs(script);
  int openRuns = 0;
  script->Answer(mrYes, [&] { ++openRuns; });
  script->Answer(TFFileDialogAnswer{true, {"/a.wav", "/b.wav"}, 1});
  EXPECT_EQ(MessageDlg("Replace?", mtConfirmation, mbYesNoCancel), mrYes);
  EXPECT_EQ(openRuns, 1);
  const auto files = Dialogs().FileDialog({false, "", "AudioFiles|*.wav", 1, true, "", "", ""});
  EXPECT_TRUE(files.Accepted);
  EXPECT_EQ(files.Files.size(), 2u);
  // Beyond the script a box closes as Esc would, a file dialog is cancelled.
  ShowMessage("Done");
  EXPECT_EQ(MessageDlg("Sure?", mtConfirmation, mbYesNo), mrNo);
  EXPECT_EQ(MessageDlg("Save?", mtConfirmation, mbYesNoCancel), mrCancel);
  EXPECT_FALSE(Dialogs().FileDialog({}).Accepted);
  EXPECT_EQ(script->Messages(), (std::vector<std::string>{"Replace?", "Done", "Sure?", "Save?"}));
  EXPECT_EQ(script->Asked()[1].Text, "AudioFiles|*.wav");
  SetDialogs(previous);
}

// The real save dialog, driven through its own widgets: the program asks itself whether an
// existing file is replaced, so the dialog must not ask first.
TEST(FormsDialogs, TheSaveDialogLeavesTheQuestionOfAnExistingFileToTheProgram) {
  velmor_test::TempDir dir;
  const std::string existing = dir / "mine.slist";
  velmor_test::WriteText(existing, "x\r\nNone\r\n");
  std::vector<std::string> boxes;
  bool chosen = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.push_back(box->text().toStdString());
      box->done(QMessageBox::No);
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      if (chosen) {
        dialog->reject();  // still open after the box: the program would never have asked
        return;
      }
      chosen = true;
      dialog->selectFile(QString::fromStdString(existing));
      // Clicked from the event loop, so that this timer goes on while a box may be open.
      QPushButton* save = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
      QTimer::singleShot(0, save, [save] { save->click(); });
    }
  });
  user.start(10);
  TFQtDialogs dialogs("VelmorMini");
  const TFFileDialogAnswer answer = dialogs.FileDialog({true, "", "PlayList (slist)|*.slist", 1, false, "", "", ""});
  user.stop();
  EXPECT_TRUE(chosen);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_TRUE(answer.Accepted);
  EXPECT_EQ(answer.Files, std::vector<std::string>{existing});
}

TEST(FormsAbort, TheGuardDropsASilentAbortAndShowsAnythingElse) {
  auto script = std::make_shared<TFScriptedDialogs>();
  auto previous = SetDialogs(script);
  bool after = false;
  FormsGuarded([&] {
    SilentAbort();
    after = true;
  });
  EXPECT_FALSE(after);
  EXPECT_TRUE(script->Asked().empty());
  FormsGuarded([] { throw std::runtime_error("Cannot create x.wav."); });
  FormsGuarded([] { throw 42; });
  EXPECT_EQ(script->Messages(), (std::vector<std::string>{"Cannot create x.wav.", "Unknown exception"}));
  SetDialogs(previous);
}

TEST(FormsCursor, TheHourGlassIsSetOnceAndRestored) {
  SetScreenCursor(crHourGlass);
  SetScreenCursor(crHourGlass);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_EQ(ScreenCursor(), crHourGlass);
  SetScreenCursor(crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(ScreenCursor(), crDefault);
}

TEST(FormsEventPoster, TheMainThreadQueuePostsOneEventPerBatch) {
  auto& queue = TSLMainThreadQueue::Instance();
  queue.ProcessPending();
  TFEventPoster poster([&] { queue.ProcessPending(); });
  queue.SetWakeUp([&] { poster.Post(); });
  std::atomic<int> ran{0};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) queue.Execute(nullptr, [&] { ++ran; });
  });
  worker.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(poster.Delivered(), 1);
  // A call on the UI thread without force runs at once and posts nothing.
  queue.Execute(nullptr, [&] { ++ran; });
  EXPECT_EQ(ran.load(), 51);
  QCoreApplication::processEvents();
  EXPECT_EQ(poster.Delivered(), 1);
  // The next batch posts again; what its procedures throw stays inside the loop.
  queue.Execute(
      nullptr, [] { throw std::runtime_error("inside"); }, true);
  queue.Execute(
      nullptr, [&] { ++ran; }, true);
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.load(), 52);
  EXPECT_EQ(poster.Delivered(), 2);
  queue.SetWakeUp({});
}

// A player moves the position slider with every packet, many packets to a pixel: the slider
// is repainted when its handle moves, and only then.
TEST(FormsTrackBar, APositionReportRepaintsWhenTheHandleMovesAndOnlyThen) {
  struct TPaintCounter : QObject {
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* AEvent) override {
      if (AEvent->type() == QEvent::Paint) ++Paints;
      return false;
    }
  };
  constexpr int packets = 1200;
  // What the slider shows at each position, drawn by one that is never on the screen.
  TFTrackBar reference(Qt::Horizontal);
  reference.resize(300, 24);
  reference.SetRangeQuietly(0, packets);
  auto picture = [&](int APosition) {
    reference.SetPositionQuietly(APosition);
    return reference.grab().toImage();
  };
  TFTrackBar bar(Qt::Horizontal);
  bar.resize(300, 24);
  bar.SetRangeQuietly(0, packets);
  TPaintCounter counter;
  bar.installEventFilter(&counter);
  bar.show();
  for (int i = 0; i < 100 && counter.Paints == 0; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  ASSERT_GT(counter.Paints, 0);
  // Whatever the showing itself repaints comes before the first report.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  int moves = 0, stays = 0;
  QImage shown = picture(0);
  for (int position = 1; position <= packets; ++position) {
    const QImage next = picture(position);
    const bool moved = next != shown;
    const int before = counter.Paints;
    bar.SetPositionQuietly(position);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.Paints > before, moved) << "at " << position;
    EXPECT_EQ(bar.GetPosition(), position);
    (moved ? moves : stays) += 1;
    shown = next;
  }
  // The handle went along the whole groove, a pixel at a time.
  EXPECT_GT(moves, 200);
  EXPECT_GT(stays, 600);
  // A new range (the next track's length) repaints at once.
  const int before = counter.Paints;
  bar.SetRangeQuietly(0, 2 * packets);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_GT(counter.Paints, before);
  EXPECT_EQ(bar.grab().toImage(), picture(packets / 2));
}

}  // namespace
