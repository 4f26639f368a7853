#pragma once
// A fresh encrypted analytics.db per test, a virtual clock at a fixed instant and a fixed time
// zone, plus small helpers to poke rows the functions under test do not write.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analytics/db/analytics_db.h"
#include "base/clock.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

namespace db_test {

// 2025-03-02T12:00:00Z.
inline constexpr int64_t kNow = 1'740'916'800;

class AnalyticsDbTest : public ::testing::Test {
 protected:
  AnalyticsDbTest() : tz_("UTC"), clock_(app_lib::VirtualClock::Options{kNow * 1000, false}) {
    auto c = app_lib::analytics_db::open_db_with_key(dir_ / "analytics.db", kKeyA);
    if (!c) throw std::runtime_error(c.error().to_string());
    conn_ = std::move(*c);
  }

  // Moves the clock forward by whole seconds.
  void advance(int64_t seconds) { clock_.advance(std::chrono::seconds(seconds)); }
  int64_t now() const { return clock_.unix_seconds(); }

  void exec(const std::string& sql) { exec_or_throw(conn_, sql); }
  int64_t count(const std::string& sql) { return scalar(conn_, sql); }

  test_support::TempDir dir_;
  TzScope tz_;
  app_lib::VirtualClock clock_;
  app_lib::sqlite::Connection conn_;
};

}  // namespace db_test
