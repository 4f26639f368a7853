#pragma once
// Frame signatures for change detection: the 64-bit difference hash (coarse, stored with every
// record) and a per-tile signature that sees a changed line of text the hash cannot.
#include <cstdint>
#include <vector>

#include "capture/screenshot.h"

namespace app_lib::hash {

// 64-bit difference hash of a 9x8 Lanczos-3 thumbnail's luma.
uint64_t dhash(const screenshot::Frame& frame);

inline constexpr uint32_t kTileSize = 16;

// One hash per kTileSize x kTileSize square of the frame (the last row and column may be smaller).
struct TileSignature {
  uint32_t width = 0, height = 0;  // of the frame
  uint32_t cols = 0, rows = 0;
  std::vector<uint64_t> tiles;  // row by row
};
TileSignature tile_signature(const screenshot::Frame& frame);

// Where two signatures differ, ignoring small spots: changed tiles are grouped with their
// neighbours, and a group that fits in 2 x 2 tiles (a blinking cursor, a clock's digit, a
// spinner) does not count.
struct TileChange {
  bool resized = false;          // different frame sizes: everything changed
  size_t changed_tiles = 0;      // in the groups that count
  std::vector<bool> row_changed;  // per tile row, from the groups that count
  bool any() const { return resized || changed_tiles > 0; }
};
TileChange compare_tiles(const TileSignature& before, const TileSignature& after);

}  // namespace app_lib::hash
