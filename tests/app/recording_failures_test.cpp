// Recording when the capture device or the disk fails under the user: each failure is said in a
// box with its reason, the window then shows what is true, what was written is kept whole and
// the next click works.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <thread>

#include "AppFixtures.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"
#include "tests/support/qt_test_application.h"

namespace {

// What the chain raises on the UI thread, or hands to it from one of its threads, reaches the
// user as the program's main loop shows it: in a box, not on stderr.
TEST(RecordingFailures, AnErrorTheChainRaisesIsShownInABox) {
  TAppEnvironment env;
  MainThreadExecute(nullptr, true, [] { throw ESLException("Can't write file : here.wav . - 1 - 1"); });
  std::thread([] { MainThreadExecute(nullptr, false, [] { throw ESLException("from a thread"); }); }).join();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(env.Dialogs->Messages(), (std::vector<std::string>{"Can't write file : here.wav . - 1 - 1", "from a thread"}));
}

}  // namespace
