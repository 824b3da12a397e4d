// Tests of a codec library that cannot be found: the library is loaded once per process,
// so each runs in a process of its own, started afresh for it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/dynlib/DynLib.h"

namespace codec_test {

// Points WindowsName at a missing LinuxFile in a fresh process; passes when Check holds there.
inline void ExpectWithoutLibrary(const std::string& WindowsName, const std::string& LinuxFile,
                                 const std::function<bool()>& Check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        velmor::dynlib::SetLibraryFile(WindowsName, "/nonexistent/" + LinuxFile);
        std::exit(Check() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace codec_test
