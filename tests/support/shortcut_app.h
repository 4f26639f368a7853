#pragma once
// A test over the application's windows (RealApp) with the test desktop's global shortcuts bound
// as at start-up, in a temporary home; skipped without an X display.
#include <gtest/gtest.h>

#include <optional>

#include "support/db_test_support.h"
#include "support/real_app.h"
#include "support/test_support.h"

namespace test_support {

class ShortcutAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = lock_display();
    if (!display_) GTEST_SKIP() << "needs an X display";
    RealApp::Options options;
    options.shortcuts = true;
    real_.emplace(tmp_ / "data", keys_.source(), options);
  }

  std::optional<DisplayLock> display_;
  TempDir tmp_;
  ScopedEnv home_{"HOME", tmp_.path().string()};
  db_test::FakeKeys keys_;
  std::optional<RealApp> real_;
};

}  // namespace test_support
