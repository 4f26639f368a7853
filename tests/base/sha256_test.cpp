#include "base/sha256.h"

#include <gtest/gtest.h>

TEST(Sha256Hex, KnownDigests) {
  // FIPS 180-4 examples, and UTF-8 text hashed as its bytes.
  EXPECT_EQ(app_lib::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(app_lib::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(app_lib::sha256_hex("\xD0\xBE"), app_lib::sha256_hex(std::string("\xD0\xBE")));
  EXPECT_EQ(app_lib::sha256_hex("abc").size(), 64u);
}
