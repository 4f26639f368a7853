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

// Decoding takes whole groups at once until something is off; the fault found is the one a
// symbol-by-symbol reading reports, wherever it is.
TEST(Base64, DecodesEveryLengthAndNamesTheFirstFault) {
  std::string bytes;
  for (int i = 0; i < 600; ++i) bytes += static_cast<char>(i * 7 % 256);
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 299u, 300u, 301u, 600u}) {
    auto back = base64_decode(base64_encode(bytes.substr(0, n)));
    ASSERT_TRUE(back) << n << ": " << back.error();
    EXPECT_EQ(std::string(back->begin(), back->end()), bytes.substr(0, n));
  }
  const std::string body = base64_encode(bytes.substr(0, 300));  // 400 symbols, no padding
  struct Case {
    std::string text;
    const char* error;
  };
  const Case bad[] = {
      {body.substr(0, 201) + "-" + body.substr(202), "invalid symbol at offset 201"},
      {body.substr(0, 202) + "=" + body.substr(203), "invalid padding at offset 202"},
      {body.substr(0, 200) + "YQ==" + body.substr(204), "invalid padding at offset 202"},
      {body.substr(0, 398) + "=A", "invalid padding at offset 399"},
      {body.substr(0, 396) + "YR==", "invalid last symbol at offset 397"},
      {body + "Y===", "invalid padding at offset 401"},
      {body + "YQ=", "invalid length 403"},
  };
  for (const auto& c : bad) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}
