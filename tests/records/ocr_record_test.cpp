#include "records/ocr_record.h"

#include <gtest/gtest.h>

#include "json/json.h"

using namespace app_lib;

namespace {

const char* kRecord = R"({"timestamp":1700000000,"datetime":"2023-11-14T22:13:20","app":"Editor",)"
                      R"("window_title":"notes","screenshot_path":"/s.webp","ocr_text":"hi",)"
                      R"("ocr_blocks":[{"text":"hi","bbox":[1,2,3,4]}],"screen_hash":18446744073709551615})";

std::string list_of(const std::string& element) { return "[" + element + "]"; }

std::string replace(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
  return s.replace(at, from.size(), to);
}

}  // namespace

TEST(OcrRecordJson, ReadsObjectAndArrayFormsAlike) {
  auto obj = json::parse_ocr_record_list(list_of(kRecord));
  ASSERT_TRUE(obj) << obj.error().text();
  ASSERT_EQ(obj->size(), 1u);
  const OcrRecord& r = (*obj)[0];
  EXPECT_EQ(r.screen_hash, UINT64_MAX);
  EXPECT_EQ(r.ocr_blocks, (std::vector<OcrBlock>{{"hi", {1, 2, 3, 4}}}));

  auto arr = json::parse_ocr_record_list(
      R"([[1700000000,"2023-11-14T22:13:20","Editor","notes","/s.webp","hi",[["hi",[1,2,3,4]]],18446744073709551615]])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(*arr, *obj);

  // Extra members are skipped, members may come in any order.
  auto extra = json::parse_ocr_record_list(
      list_of(replace(kRecord, "{\"timestamp\"", "{\"is_keyframe\":{\"x\":[1]},\"timestamp\"")));
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(*extra, *obj);
}

TEST(OcrRecordJson, ReaderErrorsTable) {
  struct Case {
    const char* name;
    std::string text;
    const char* message_part;  // empty: must read
  };
  const std::string rec = kRecord;
  const Case cases[] = {
      {"missing screen_hash", list_of(replace(rec, R"(,"screen_hash":18446744073709551615)", "")),
       "missing field `screen_hash`"},
      {"timestamp twice", list_of(replace(rec, "\"app\"", "\"timestamp\":1,\"app\"")), "duplicate field `timestamp`"},
      {"negative hash", list_of(replace(rec, "18446744073709551615", "-1")), "invalid value"},
      {"fractional timestamp", list_of(replace(rec, "1700000000", "1700000000.5")), "invalid type"},
      {"negative timestamp", list_of(replace(rec, "1700000000", "-5")), ""},
      {"null title", list_of(replace(rec, "\"notes\"", "null")), "invalid type"},
      {"empty title", list_of(replace(rec, "\"notes\"", "\"\"")), ""},
      {"seven values", R"([[1,"d","a","w","s","t",[]]])", "struct OcrRecord with 8 elements"},
      {"not a record", "[5]", "struct OcrRecord"},
      {"three bbox values", list_of(replace(rec, "[1,2,3,4]", "[1,2,3]")), "an array of length 4"},
      {"five bbox values", list_of(replace(rec, "[1,2,3,4]", "[1,2,3,4,5]")), "trailing"},
      {"bbox min i32", list_of(replace(rec, "[1,2,3,4]", "[-2147483648,2,3,4]")), ""},
      {"bbox over i32", list_of(replace(rec, "[1,2,3,4]", "[2147483648,2,3,4]")), "invalid value"},
      {"null blocks", list_of(replace(rec, R"([{"text":"hi","bbox":[1,2,3,4]}])", "null")), "invalid type"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = json::parse_ocr_record_list(tc.text);
    if (!*tc.message_part) {
      EXPECT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(tc.message_part), std::string::npos) << r.error().text();
  }
}

TEST(OcrRecordJson, BlockListColumnText) {
  EXPECT_TRUE(json::parse_ocr_block_list("[]").value().empty());
  EXPECT_TRUE(json::parse_ocr_block_list(" [] \n").value().empty());
  EXPECT_FALSE(json::parse_ocr_block_list("[]x"));
  EXPECT_FALSE(json::parse_ocr_block_list("[] []"));
  auto b = json::parse_ocr_block_list(R"([{"bbox":[0,0,1,1],"text":"a"},["b",[1,1,2,2]]])");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*b, (std::vector<OcrBlock>{{"a", {0, 0, 1, 1}}, {"b", {1, 1, 2, 2}}}));
}

TEST(OcrRecordJson, WritersAreCompactInFieldOrder) {
  OcrRecord r;
  r.timestamp = -5;
  r.datetime = "2023-11-14T22:13:20";
  r.app = "A \"quoted\"";
  r.screen_hash = UINT64_MAX;
  EXPECT_EQ(json::to_text(std::vector<OcrRecord>{r}),
            R"([{"timestamp":-5,"datetime":"2023-11-14T22:13:20","app":"A \"quoted\"","window_title":"",)"
            R"("screenshot_path":"","ocr_text":"","ocr_blocks":[],"screen_hash":18446744073709551615}])");
  EXPECT_EQ(json::write_ocr_block_list({{"x", {-1, 2, INT32_MAX, INT32_MIN}}}),
            R"([{"text":"x","bbox":[-1,2,2147483647,-2147483648]}])");
  EXPECT_EQ(json::to_text(std::vector<OcrRecord>{}), "[]");
  auto back = json::parse_ocr_record_list(json::to_text(std::vector<OcrRecord>{r}));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0], r);
}
