#pragma once
// One kept capture (OcrRecord) and one recognised text block (OcrBlock), with their JSON forms.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

struct OcrBlock {
  std::string text;
  std::array<int32_t, 4> bbox{};  // x1, y1, x2, y2 in screenshot pixels, origin top left
  bool operator==(const OcrBlock&) const = default;
};

struct OcrRecord {
  int64_t timestamp = 0;      // Unix seconds; the key in records.db
  std::string datetime;       // local "%Y-%m-%dT%H:%M:%S"
  std::string app;
  std::string window_title;
  std::string screenshot_path;
  std::string ocr_text;
  std::vector<OcrBlock> ocr_blocks;
  uint64_t screen_hash = 0;   // 64-bit difference hash
  bool operator==(const OcrRecord&) const = default;
};

}  // namespace app_lib

#include "result.h"

namespace app_lib::json {

class Error;

// A JSON array of OcrRecord (each element in object or array form).
Result<std::vector<OcrRecord>, Error> parse_ocr_record_list(std::string_view text);
// The text of an `ocr_blocks_json` column: a JSON array of OcrBlock, only whitespace after it.
Result<std::vector<OcrBlock>, Error> parse_ocr_block_list(std::string_view text);
// Compact JSON arrays; the writers cannot fail.
std::string write_ocr_block_list(const std::vector<OcrBlock>& blocks);
std::string write_ocr_record_list(const std::vector<OcrRecord>& records);

}  // namespace app_lib::json
