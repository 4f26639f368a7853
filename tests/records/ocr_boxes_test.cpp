// The compact stored form of the recognised blocks: every block comes back as it went in, whether
// its text is found in the keyframe's text or not, and bytes that are no such form read as none.
#include "records/ocr_boxes.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using app_lib::OcrBlock;
namespace boxes = app_lib::ocr_boxes;

TEST(OcrBoxes, BlocksComeBackAsTheyWentIn) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<OcrBlock> blocks;
  };
  const Case cases[] = {
      {"the text is the blocks joined",
       "worker-3 orders cache request",
       {{"worker-3 orders", {12, 26, 400, 40}}, {"cache request", {12, 48, 380, 62}}}},
      {"no blocks", "some text", {}},
      {"blocks out of order and repeated",
       "alpha beta alpha",
       {{"beta", {50, 0, 90, 10}},
        {"alpha", {0, 0, 40, 10}},
        {"alpha", {100, 0, 140, 10}},
        {"alpha", {0, 20, 40, 30}}}},
      {"a block the text does not hold (another normal form)",
       "caf\xC3\xA9",
       {{"cafe\xCC\x81", {0, 0, 10, 10}}, {"", {5, 5, 5, 5}}}},
      {"no text at all", "", {{"orphan", {1, 2, 3, 4}}}},
      {"coordinates at the ends of their range",
       "a b",
       {{"a", {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}}, {"b", {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}}}},
  };
  for (const auto& c : cases) {
    const std::string bytes = boxes::encode(c.blocks, c.text);
    EXPECT_EQ(boxes::decode(bytes, c.text), c.blocks) << c.name;
  }
}

TEST(OcrBoxes, ATerminalScreenTakesAFractionOfItsJsonList) {
  std::string text;
  std::vector<OcrBlock> blocks;
  for (int i = 0; i < 30; ++i) {
    const std::string line = "[09:12:" + std::to_string(10 + i) + "] worker-" + std::to_string(i % 7) +
                             " deploy invoice budget review server report";
    if (!text.empty()) text += ' ';
    text += line;
    blocks.push_back({line, {12, 26 + 22 * i, 12 + 8 * int(line.size()), 40 + 22 * i}});
  }
  const std::string bytes = boxes::encode(blocks, text);
  EXPECT_LT(bytes.size() * 10, app_lib::json::write_ocr_block_list(blocks).size());
  EXPECT_EQ(boxes::decode(bytes, text), blocks);
}

TEST(OcrBoxes, BytesThatAreNoSuchFormReadAsNone) {
  const std::string text = "hello world";
  const std::vector<OcrBlock> blocks = {{"hello", {1, 2, 3, 4}}, {"world", {5, 6, 7, 8}}};
  const std::string good = boxes::encode(blocks, text);
  ASSERT_TRUE(boxes::decode(good, text));
  std::string wrong_version = good, trailing = good + '\0', huge_count = good;
  wrong_version[0] = 2;
  huge_count[1] = '\x7f';
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"another version", wrong_version},
      {"cut short", good.substr(0, good.size() - 1)},
      {"bytes after the last block", trailing},
      {"more blocks than bytes", huge_count},
      {"a varint that never ends", std::string("\x01\x01", 2) + std::string(12, '\xff')},
      // One block whose text would lie past the end of the keyframe's text.
      {"a place outside the text", std::string("\x01\x01\x01\x40\x00\x00\x00\x00", 8)},
      // One block whose x1 leaves the 32-bit range.
      {"a coordinate out of range", std::string("\x01\x01\x01\x00\x80\x80\x80\x80\x10\x00\x00\x00", 12)},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(boxes::decode(bytes, text), std::nullopt) << name;
  // The text the places point into is the one stored beside them: a shorter one does not fit.
  EXPECT_EQ(boxes::decode(good, "hello"), std::nullopt);
}

}  // namespace
