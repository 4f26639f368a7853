#include "base/base64.h"

#include <gtest/gtest.h>

using namespace app_lib;

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const std::vector<uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa5ff");
  EXPECT_EQ(*hex_decode("000FA5ff"), bytes);
  EXPECT_EQ(*hex_decode(""), std::vector<uint8_t>{});

  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {"abc", "odd number of digits"},
      {"zz", "invalid character at position 0"},
      {"0g", "invalid character at position 1"},
      {"00 1", "invalid character at position 2"},
  };
  for (const auto& c : bad) {
    auto r = hex_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}
