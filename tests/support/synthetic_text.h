#pragma once
// Lines of "text" drawn into RGBA pixels for tests of change and scroll finding: short dark
// strokes whose spacing differs from line to line (no two lines look alike), and at the left end
// a mark whose shade tells the line's number, which `read_marks` reads back like a recogniser.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

inline constexpr uint32_t kMarkX = 2;  // the mark: columns 2 to 5

inline void paint_rect(std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t x1,
                       uint32_t y1, uint8_t v) {
  for (uint32_t y = y0; y < std::min(h, y1); ++y)
    for (uint32_t x = x0; x < std::min(w, x1); ++x)
      for (int k = 0; k < 3; ++k) rgba[(size_t(y) * w + x) * 4 + k] = v;
}

// Line `n` (0 to 199) from x0 to x1 with its top at y, 12 rows high, with or without its mark;
// nothing when it does not fit.
inline void draw_line(std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, int n, uint32_t x0, uint32_t x1, int32_t y,
                      bool mark = true) {
  if (y < 0 || uint32_t(y) + 12 > h) return;
  if (mark) paint_rect(rgba, w, h, kMarkX, uint32_t(y), kMarkX + 4, uint32_t(y) + 12, uint8_t(20 + n));
  unsigned seed = 977u * unsigned(n) + 13u;
  for (uint32_t x = x0; x + 2 < x1;) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t top = uint32_t(y) + (seed >> 9) % 3;
    paint_rect(rgba, w, h, x, top, x + 2, top + 6 + (seed >> 12) % 4, 10);
    x += 3 + (seed >> 16) % 6;
  }
}

struct MarkBlock {
  std::string text;
  int32_t x1, y1, x2, y2;
};

// What a reader would find: one block per run of rows carrying a line's mark, "line <n>",
// reaching from the mark to `right`.
inline std::vector<MarkBlock> read_marks(const uint8_t* rgba, uint32_t w, uint32_t h, int32_t right) {
  std::vector<MarkBlock> out;
  int shade = -1;
  for (uint32_t y = 0; y <= h; ++y) {
    const int v = y < h ? rgba[(size_t(y) * w + kMarkX + 1) * 4] : -1;
    const int here = v >= 20 && v < 220 ? v : -1;
    if (here != shade && shade >= 0) out.back().y2 = int32_t(y);
    if (here != shade && here >= 0)
      out.push_back({"line " + std::to_string(here - 20), int32_t(kMarkX), int32_t(y), right, 0});
    shade = here;
  }
  return out;
}

}  // namespace test_support
