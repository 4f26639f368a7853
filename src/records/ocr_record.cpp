#include "records/ocr_record.h"

namespace app_lib::json {

Res<std::vector<OcrRecord>> parse_ocr_record_list(std::string_view text) {
  return from_text<std::vector<OcrRecord>>(text);
}

Res<std::vector<OcrBlock>> parse_ocr_block_list(std::string_view text) {
  return from_text<std::vector<OcrBlock>>(text);
}

std::string write_ocr_block_list(const std::vector<OcrBlock>& blocks) { return to_text(blocks); }

}  // namespace app_lib::json
