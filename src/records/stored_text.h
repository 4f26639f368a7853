#pragma once
// How a keyframe's text is kept in `ocr_text`: as text, or, where that is smaller, as a gzip frame
// (a BLOB; libarchive's raw format over memory). Screen text repeats itself (menus, prompts, log
// heads), so a frame is typically a quarter to a half of the text. Deflate rather than zstd: as
// small on texts of a screen, and a reader sets it up in a third of the time (a search unpacks
// every hit it shows). Rows written before stay text;
// both forms are read alike through records_text(x), which every records connection carries:
// NULL for NULL, the text itself, or the frame's text (a BLOB that is no frame passes through).
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::stored_text {

// The frame of `text`, or none where it would not be smaller (short texts) or could not be made.
std::optional<std::string> pack(std::string_view text);
// The text of a frame made by pack; none when `bytes` are not such a frame (or unpack past the
// bound of a stored text).
std::optional<std::string> unpack(std::string_view bytes);

Res<void> register_records_text(sqlite::Connection& conn);

}  // namespace app_lib::stored_text
