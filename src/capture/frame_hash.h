#pragma once
// Frame signatures for change detection: the 64-bit difference hash (coarse, stored with every
// record) and a per-tile signature that sees a changed line of text the hash cannot.
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/screenshot.h"

namespace app_lib::hash {

// 64-bit difference hash of a 9x8 Lanczos-3 thumbnail's luma.
uint64_t dhash(const screenshot::Frame& frame);

inline constexpr uint32_t kTileSize = 16;

// One hash per kTileSize x kTileSize square of the frame (the last row and column may be smaller),
// and one per pixel row of each tile column: what a vertical scroll moves, row by row.
struct TileSignature {
  uint32_t width = 0, height = 0;  // of the frame
  uint32_t cols = 0, rows = 0;
  std::vector<uint64_t> tiles;   // row by row
  std::vector<uint64_t> strips;  // column by column: strips[c * height + y]; odd when not of one colour
  uint64_t strip(uint32_t c, uint32_t y) const { return strips[size_t(c) * height + y]; }
};
TileSignature tile_signature(const screenshot::Frame& frame);
// The same into `sig`, reusing its memory (a tick's signature is about a megabyte at 1080p).
void tile_signature(const screenshot::Frame& frame, TileSignature& sig);

// Where two signatures differ, ignoring small spots: changed tiles are grouped with their
// neighbours, and a group that fits in 2 x 2 tiles (a blinking cursor, a clock's digit, a
// spinner) does not count.
struct TileChange {
  bool resized = false;           // different frame sizes: everything changed
  size_t changed_tiles = 0;       // in the groups that count
  std::vector<bool> row_changed;  // per tile row, from the groups that count
  bool any() const { return resized || changed_tiles > 0; }
};
TileChange compare_tiles(const TileSignature& before, const TileSignature& after);
// True when every tile is as it was: the same pixels (a 64-bit hash apart), so the same dhash.
bool same_tiles(const TileSignature& before, const TileSignature& after);

// A vertical scroll: inside the view (tile columns [col0, col1), rows [top, bottom) of the
// frame), the content now at row y stood at row y + dy before (dy > 0: it moved up, new rows
// came in at the bottom). Outside the view nothing moved.
struct Scroll {
  int32_t dy = 0;
  uint32_t col0 = 0, col1 = 0;
  int32_t top = 0, bottom = 0;
  bool operator==(const Scroll&) const = default;
};

// The scroll that explains most of the change between two frames of the same size, found from
// the rows of each tile column that reappear shifted; none when nothing moved as a whole.
std::optional<Scroll> find_scroll(const TileSignature& before, const TileSignature& after);

// Like compare_tiles, but against the earlier frame with `scroll` applied: what is left are the
// rows that came into the view and whatever else changed.
TileChange compare_scrolled(const TileSignature& before, const TileSignature& after, const Scroll& scroll);

// Which pixel rows of each tile column differ between two signatures of the same size, over rows
// [top, bottom) of the later frame (compared with the earlier one scrolled, when `scroll` is
// given): where a line of text changed, to the row, not the tile.
struct ChangedRows {
  int32_t top = 0, bottom = 0;
  uint32_t cols = 0;
  std::vector<bool> bits;  // (y - top) * cols + c
  // Any change in rows [y0, y1) of tile columns [c0, c1), clipped to what is held.
  bool any(int32_t y0, int32_t y1, uint32_t c0, uint32_t c1) const;
};
ChangedRows changed_rows(const TileSignature& before, const TileSignature& after, int32_t top, int32_t bottom,
                         const std::optional<Scroll>& scroll = std::nullopt);

}  // namespace app_lib::hash
