#include <gtest/gtest.h>
#include <sqlite3.h>

TEST(Smoke, LinksSqlCipher) { EXPECT_NE(sqlite3_libversion_number(), 0); }
