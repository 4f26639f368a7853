#include "analytics/scheduler/hourly_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/logging.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/test_support.h"
#include "support/thread_wait.h"

namespace {

using namespace app_lib;
namespace an = app_lib::analytics;

class HourlyJitter : public ::testing::Test {
 protected:
  void store(std::optional<uint32_t> v) {
    AppSettings s = storage::load_settings();
    s.hourly_jitter_secs = v;
    ASSERT_TRUE(storage::save_settings(s));
  }
  std::optional<uint32_t> stored() { return storage::load_settings().hourly_jitter_secs; }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  std::optional<test_support::ScopedEnv> jitter_env;
  std::mt19937 rng{42};
};

TEST_F(HourlyJitter, OverrideIsParsedAndClamped) {
  store(777);
  struct Case {
    const char* raw;
    uint32_t expected;
    bool valid;
  };
  const Case cases[] = {{"+600", 600, true}, {"10", 300, true}, {"5000", 1259, true},      {"600 ", 777, false},
                        {"-5", 777, false},  {"", 777, false},  {"4294967296", 777, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    jitter_env.emplace(an::kHourlyJitterEnv, c.raw);
    log::Capture logs;
    EXPECT_EQ(an::load_or_create_hourly_jitter_secs(rng), c.expected);
    EXPECT_EQ(an::current_hourly_jitter_secs(), c.expected);
    if (c.valid)
      EXPECT_TRUE(logs.contains(log::Level::info, "[hourly] using TL_HOURLY_JITTER_SEC override: parsed="));
    else
      EXPECT_TRUE(logs.contains(log::Level::warn, std::string("[hourly] TL_HOURLY_JITTER_SEC='") + c.raw +
                                                      "' is not a valid u32, ignoring"));
    EXPECT_EQ(stored(), 777u);  // an override is never stored
  }
}

TEST_F(HourlyJitter, StoredOutOfRangeIsRedrawnAndSaved) {
  store(1260);
  EXPECT_EQ(an::current_hourly_jitter_secs(), 300u);  // reads only
  EXPECT_EQ(stored(), 1260u);
  log::Capture logs;
  std::mt19937 same{42};
  const uint32_t expected = std::uniform_int_distribution<uint32_t>(300, 1259)(same);
  EXPECT_EQ(an::load_or_create_hourly_jitter_secs(rng), expected);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[hourly] stored hourly_jitter_secs=1260 out of range, regenerating"));
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(an::current_hourly_jitter_secs(), expected);
  EXPECT_EQ(an::load_or_create_hourly_jitter_secs(rng), expected);  // kept from now on
}

TEST_F(HourlyJitter, NothingStoredDrawsInRange) {
  store(std::nullopt);
  EXPECT_EQ(an::current_hourly_jitter_secs(), 300u);
  for (int i = 0; i < 50; ++i) {
    store(std::nullopt);
    const uint32_t v = an::load_or_create_hourly_jitter_secs(rng);
    EXPECT_GE(v, 300u);
    EXPECT_LE(v, 1259u);
  }
}

// A setting saved while the new jitter was being chosen is not lost when the jitter is stored.
TEST_F(HourlyJitter, StoringTheJitterKeepsWhatAnotherSetterSavedMeanwhile) {
  store(std::nullopt);
  std::atomic<pid_t> tid{0};
  std::uint32_t v = 0;
  std::thread chooser;
  {
    auto held = storage::lock_settings();  // another setter's cycle is under way
    chooser = std::thread([&] {
      tid = test_support::current_tid();
      v = an::load_or_create_hourly_jitter_secs(rng);
    });
    while (!tid.load()) std::this_thread::yield();
    ASSERT_TRUE(test_support::wait_until_blocked(tid.load()));
    ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.auto_goal_check = true; }));
  }
  chooser.join();
  EXPECT_EQ(stored(), v);
  EXPECT_TRUE(storage::load_settings().auto_goal_check);
}

TEST(HourlyTarget, NextTickAfterNow) {
  struct Case {
    const char* tz;
    int64_t now;
    uint32_t jitter;
    int64_t expected;
    const char* name;
  };
  const Case cases[] = {
      {"America/New_York", 1782928980, 420, 1782929220, "14:03 → 14:07"},
      {"America/New_York", 1782929220, 420, 1782932820, "14:07 → 15:07 (strictly later)"},
      {"America/New_York", 1782930600, 420, 1782932820, "14:30 → 15:07"},
      {"America/New_York", 1782928980, 10, 1782928800 + 300, "jitter clamped to 05:00"},
      // 01:30 EST, the second pass through 01:00-01:59: 01:07 is a fold, 02:07 EST is next.
      {"America/New_York", 1793514600, 420, 1793514600 + 37 * 60, "fold, next hour"},
      // 01:03 EDT: 01:07 of this and of the next hour (01:03 EST) are both folds.
      {"America/New_York", 1793509380, 420, 1793509380 + 3600, "fold twice, now plus an hour"},
      // 02:35 LHDT just after 02:00-02:29 was skipped: 02:07 does not exist, 03:07 does.
      {"Australia/Lord_Howe", 1791041700, 420, 1791043620, "gap, next hour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_test::TzScope tz(c.tz);
    EXPECT_EQ(an::compute_next_hourly_target(c.now, c.jitter), c.expected);
  }
}

TEST(HourlyTarget, ParseU32) {
  EXPECT_EQ(an::parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(an::parse_u32("+0"), 0u);
  EXPECT_FALSE(an::parse_u32("+"));
  EXPECT_FALSE(an::parse_u32("++1"));
  EXPECT_FALSE(an::parse_u32(" 1"));
}

}  // namespace
