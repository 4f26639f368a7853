#pragma once
// The compact stored form of a keyframe's recognised blocks (the `ocr_boxes` column): each block's
// text as its place in the keyframe's own text (where it is found there, as it almost always is:
// the text is the blocks joined), else the text itself, and its box as small differences from the
// block before. A fifth to a tenth of the JSON list it replaces, which held every word twice.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/ocr_record.h"

namespace app_lib::ocr_boxes {

// `text` is the text stored beside the blocks (the reader gets it back from the same row).
std::string encode(const std::vector<OcrBlock>& blocks, std::string_view text);
// None when the bytes are not such a form or do not fit `text`.
std::optional<std::vector<OcrBlock>> decode(std::string_view bytes, std::string_view text);

}  // namespace app_lib::ocr_boxes
