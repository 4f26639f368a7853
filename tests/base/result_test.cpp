#include <gtest/gtest.h>

#include <string>

#include "base/result.h"

using app_lib::Result;

TEST(Result, CarriesValueOrError) {
  Result<int, std::string> ok = 3;
  Result<int, std::string> bad = app_lib::unexpected(std::string("boom"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), "boom");
  EXPECT_EQ(bad.value_or(7), 7);
  EXPECT_THROW(bad.value(), app_lib::BadResultAccess);

  Result<void, std::string> done;
  Result<void, std::string> failed = app_lib::unexpected(std::string("no"));
  EXPECT_TRUE(done);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no");
}
