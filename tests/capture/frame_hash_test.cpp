// Scroll finding on synthetic frames: lines of distinct "text" that move inside a view.
#include <gtest/gtest.h>

#include "capture/frame_hash.h"
#include "platform/fake/window_system_fake.h"
#include "support/synthetic_text.h"

using namespace app_lib;
using app_lib::hash::Scroll;

namespace {

constexpr uint32_t W = 640, H = 480;

// A frame of light background with lines of "text" (tests/support/synthetic_text.h).
struct Page {
  screenshot::Frame f{W, H, std::vector<uint8_t>(size_t(W) * H * 4, 250)};
  void line(int n, uint32_t x0, uint32_t x1, int32_t y) { test_support::draw_line(f.rgba, W, H, n, x0, x1, y, false); }
  void fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t v) {
    test_support::paint_rect(f.rgba, W, H, x0, y0, x1, y1, v);
  }
};

// A terminal: lines `first`.. from the top, 20 px apart, across the whole width.
Page terminal(int first, int count = 23) {
  Page p;
  for (int i = 0; i < count; ++i) p.line(first + i, 8, W - 8, 10 + 20 * i);
  return p;
}

// A chat: a static sidebar of names on the left, a header, and messages scrolled by `offset` px.
Page chat(int offset) {
  Page p;
  p.fill(0, 0, 160, H, 200);
  for (int i = 0; i < 6; ++i) p.line(150 + i, 12, 140, 30 + 40 * i);
  p.line(199, 180, 600, 8);  // the header
  for (int i = 0; i < 40; ++i) p.line(i, 200, 620, 40 + 24 * i - offset);
  p.fill(160, 0, W, 30, 250);  // the header is drawn over what scrolled under it
  p.line(199, 180, 600, 8);
  return p;
}

TEST(FindScroll, ATerminalMovedUpByTwoLines) {
  const auto before = hash::tile_signature(terminal(0).f), after = hash::tile_signature(terminal(2).f);
  const auto s = hash::find_scroll(before, after);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->dy, 40);
  EXPECT_EQ(s->col0, 0u);
  EXPECT_EQ(s->col1, W / hash::kTileSize);
  EXPECT_LE(s->top, 10);
  EXPECT_GE(s->bottom, 10 + 20 * 22 + 10);
  // Only the two lines that came in (rows 430 to 461) are left to read.
  const auto rest = hash::compare_scrolled(before, after, *s);
  for (uint32_t r = 0; r < rest.row_changed.size(); ++r) {
    if (r < 26 || r > 28) {
      EXPECT_FALSE(rest.row_changed[r]) << r;
    }
  }
  EXPECT_TRUE(rest.row_changed[27] && rest.row_changed[28]);
  // Compared without the scroll, nearly every row changed.
  const auto plain = hash::compare_tiles(before, after);
  EXPECT_GT(std::count(plain.row_changed.begin(), plain.row_changed.end(), true), 25);
}

TEST(FindScroll, AChatPaneMovesBesideAStaticSidebarAndUnderAHeader) {
  const auto before = hash::tile_signature(chat(0).f);
  for (int dy : {24, 72, -48}) {
    SCOPED_TRACE(dy);
    const auto after = hash::tile_signature(chat(dy).f);
    const auto s = hash::find_scroll(before, after);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->dy, dy);
    EXPECT_GE(s->col0 * hash::kTileSize, 160u);  // not the sidebar
    EXPECT_LE(s->col0 * hash::kTileSize, 200u);
    EXPECT_GE(s->top, 16);  // not the header
    const auto rest = hash::compare_scrolled(before, after, *s);
    const auto changed = std::count(rest.row_changed.begin(), rest.row_changed.end(), true);
    EXPECT_LE(changed * int(hash::kTileSize), std::abs(dy) + 3 * int(hash::kTileSize)) << changed;
  }
}

TEST(FindScroll, NothingMovedAsAWhole) {
  const auto a = hash::tile_signature(terminal(0).f);
  EXPECT_FALSE(hash::find_scroll(a, a));
  EXPECT_FALSE(hash::find_scroll(a, hash::tile_signature(terminal(100).f)));  // a new screen
  Page blank;
  EXPECT_FALSE(hash::find_scroll(hash::tile_signature(blank.f), hash::tile_signature(blank.f)));
  screenshot::Frame small{W, H / 2, std::vector<uint8_t>(size_t(W) * H / 2 * 4, 250)};
  EXPECT_FALSE(hash::find_scroll(a, hash::tile_signature(small)));  // resized
}

TEST(ChangedRows, ToTheRowAndTheColumnNotTheTile) {
  Page before = terminal(0, 10), after = before;
  after.line(50, 8, 200, 300);  // rows 300 to 311 at most, columns 8 to 200
  const auto a = hash::tile_signature(before.f), b = hash::tile_signature(after.f);
  const auto rows = hash::changed_rows(a, b, 256, 352);
  EXPECT_TRUE(rows.any(300, 312, 0, b.cols));
  EXPECT_FALSE(rows.any(256, 300, 0, b.cols));  // the same tile row as the new line, above it
  EXPECT_FALSE(rows.any(312, 352, 0, b.cols));
  EXPECT_FALSE(rows.any(300, 312, 200 / hash::kTileSize + 1, b.cols));  // beside it
  EXPECT_FALSE(rows.any(0, 256, 0, b.cols)) << "outside what is held";

  // Scrolled: compared with where each row was before, only the rows that came in changed.
  const auto t0 = hash::tile_signature(terminal(0).f), t2 = hash::tile_signature(terminal(2).f);
  const auto s = hash::find_scroll(t0, t2);
  ASSERT_TRUE(s);
  const auto scrolled = hash::changed_rows(t0, t2, 0, int32_t(H), s);
  EXPECT_FALSE(scrolled.any(0, 420, 0, t2.cols));
  EXPECT_TRUE(scrolled.any(430, 462, 0, t2.cols));
  EXPECT_TRUE(hash::changed_rows(t0, t2, 0, int32_t(H)).any(0, 420, 0, t2.cols));
}

// The loop hashes the display's own pixels (B G R x, padded rows) and sends RGBA on: one picture
// must give one signature and one hash in either form, and convert back unchanged.
TEST(TileSignature, RawPixelsHashLikeTheirRgbaCopy) {
  for (auto [w, h] : {std::pair{640u, 480u}, {1001u, 333u}, {100u, 50u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // Red rises and blue falls to the right, under a texture: red and blue swapped is another
    // picture to the hash.
    platform::PixelBuffer b{w, h, std::vector<uint8_t>(size_t(w) * h * 4)}, swapped = b;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &b.rgba[(size_t(y) * w + x) * 4];
        const uint8_t texture = uint8_t((x * 7 + y * 13) % 23);
        p[0] = uint8_t(x * 200 / w + texture), p[1] = uint8_t(y * 100 / h), p[2] = uint8_t(220 - x * 200 / w),
        p[3] = 255;
        uint8_t* q = &swapped.rgba[(size_t(y) * w + x) * 4];
        q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
      }
    screenshot::Frame rgba{w, h, b.rgba}, raw{w, h, {}, platform::raw_copy(b)}, other{w, h, swapped.rgba};
    const auto a = hash::tile_signature(rgba), r = hash::tile_signature(raw);
    EXPECT_EQ(a.tiles, r.tiles);
    EXPECT_EQ(a.strips, r.strips);
    EXPECT_EQ(hash::dhash(rgba), hash::dhash(raw));
    EXPECT_NE(hash::dhash(other), hash::dhash(rgba));
    EXPECT_NE(hash::tile_signature(other).tiles, a.tiles);
    screenshot::to_rgba(raw);
    EXPECT_FALSE(raw.raw);
    EXPECT_EQ(raw.rgba, b.rgba);
  }
}

}  // namespace
