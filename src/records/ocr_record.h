#pragma once
// One kept capture (OcrRecord) and one recognised text block (OcrBlock), with their JSON forms.
// Neither has an optional member: readers want every member, writers write every member.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace app_lib {

struct OcrBlock {
  std::string text;
  std::array<int32_t, 4> bbox{};  // x1, y1, x2, y2 in screenshot pixels, origin top left
  bool operator==(const OcrBlock&) const = default;
};

constexpr auto json_record(OcrBlock*) {
  using json::field;
  return json::record<OcrBlock>("OcrBlock", field("text", &OcrBlock::text), field("bbox", &OcrBlock::bbox));
}

struct OcrRecord {
  int64_t timestamp = 0;  // Unix seconds; the key in records.db
  std::string datetime;   // local "%Y-%m-%dT%H:%M:%S"
  std::string app;
  std::string window_title;
  std::string screenshot_path;
  std::string ocr_text;
  std::vector<OcrBlock> ocr_blocks;
  uint64_t screen_hash = 0;  // 64-bit difference hash
  bool operator==(const OcrRecord&) const = default;
};

constexpr auto json_record(OcrRecord*) {
  using json::field;
  return json::record<OcrRecord>(
      "OcrRecord", field("timestamp", &OcrRecord::timestamp), field("datetime", &OcrRecord::datetime),
      field("app", &OcrRecord::app), field("window_title", &OcrRecord::window_title),
      field("screenshot_path", &OcrRecord::screenshot_path), field("ocr_text", &OcrRecord::ocr_text),
      field("ocr_blocks", &OcrRecord::ocr_blocks), field("screen_hash", &OcrRecord::screen_hash));
}

}  // namespace app_lib

namespace app_lib::json {

// A JSON array of OcrRecord (each element in object or array form).
Res<std::vector<OcrRecord>> parse_ocr_record_list(std::string_view text);
// The text of an `ocr_blocks_json` column: a JSON array of OcrBlock, only whitespace after it.
Res<std::vector<OcrBlock>> parse_ocr_block_list(std::string_view text);
// A compact JSON array; the writer cannot fail.
std::string write_ocr_block_list(const std::vector<OcrBlock>& blocks);

}  // namespace app_lib::json
