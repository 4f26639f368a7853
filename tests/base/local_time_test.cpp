#include "base/local_time.h"

#include <gtest/gtest.h>

#include "support/db_test_support.h"

namespace lt = app_lib::local_time;

namespace {

TEST(LocalTime, ResolveReportsExactGapAndFold) {
  db_test::TzScope tz("America/New_York");
  struct Case {
    lt::WallTime wall;
    lt::Mapping kind;
    int64_t earlier, later;
  };
  const Case cases[] = {
      {{2026, 7, 1, 9, 0, 0}, lt::Mapping::exact, 1782910800, 1782910800},
      {{2026, 3, 8, 1, 30, 0}, lt::Mapping::exact, 1772951400, 1772951400},
      // 02:00-02:59 does not exist: read with EDT it is 01:30 EST, with EST 03:30 EDT.
      {{2026, 3, 8, 2, 30, 0}, lt::Mapping::gap, 1772951400, 1772955000},
      // 01:00-01:59 happens twice: first in EDT, then in EST.
      {{2026, 11, 1, 1, 30, 0}, lt::Mapping::fold, 1793511000, 1793514600},
  };
  for (const auto& c : cases) {
    const lt::Resolved r = lt::resolve(c.wall);
    SCOPED_TRACE(testing::Message() << c.wall.month << "-" << c.wall.day << " " << c.wall.hour);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.earlier, c.earlier);
    EXPECT_EQ(r.later, c.later);
  }
}

TEST(LocalTime, ResolveAndWallTimeRoundTripInUtc) {
  db_test::TzScope tz("UTC");
  const lt::Resolved r = lt::resolve({2026, 7, 1, 13, 0, 0});
  EXPECT_EQ(r.kind, lt::Mapping::exact);
  EXPECT_EQ(r.earlier, 1782910800);
  EXPECT_EQ(lt::wall_time(1782910800), (lt::WallTime{2026, 7, 1, 13, 0, 0}));
  // A day that does not exist never converts back.
  EXPECT_EQ(lt::resolve({2026, 2, 30, 12, 0, 0}).kind, lt::Mapping::gap);
}

// The form parse_day reads back, padded down to the first year of the calendar.
TEST(LocalTime, FormatDayPadsAndRoundTrips) {
  using namespace std::chrono;
  for (const char* text : {"2026-03-08", "0001-01-01", "2024-12-31"}) {
    auto d = lt::parse_day(text);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(lt::format_day(*d), text);
  }
  EXPECT_EQ(lt::format_day(year_month_day{sys_days{year{2026} / March / 1} - days{1}}), "2026-02-28");
}

}  // namespace
