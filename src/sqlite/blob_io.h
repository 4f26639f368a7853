#pragma once
// Large blobs written in place: the row gets a blob of zeros of the final size, then the bytes go
// straight into its pages through the engine's incremental blob I/O. Neither a bound copy of the
// bytes nor a record holding them is made, as binding the bytes themselves would.
//
//   st.bind(1, day); sqlite::bind_zeroblob(st, 2, png.size()); st.run();
//   sqlite::write_blob(conn, "daily_images", "image_blob", rowid, {png.data(), png.size()});
#include <cstddef>
#include <cstdint>

#include "sqlite/sqlite_db.h"

namespace app_lib::sqlite {

// Binds a blob of `size` zero bytes to the 1-based parameter `idx`.
DbResult<void> bind_zeroblob(Statement& st, int idx, std::size_t size);

// Writes `data` over the start of one blob cell of the main database (`column` of the row `rowid`
// of `table`: fixed names chosen by the caller, never outside text). The cell must be at least that
// long; the write belongs to the caller's transaction.
DbResult<void> write_blob(Connection& c, const char* table, const char* column, int64_t rowid, Blob data);

}  // namespace app_lib::sqlite
