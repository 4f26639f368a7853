// Recognition quality of the real `ocrtool` on screens rendered at test time: the share of known
// words read back per screen stays above a floor measured on this tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "capture/ocr_bridge.h"
#include "ocrtool/languages.h"
#include "platform/process.h"
#include "support/rendered_screens.h"
#include "support/test_support.h"

namespace {

TEST(OcrtoolQuality, RecallPerScreenStaysAboveItsFloor) {
  const char* other = std::getenv("ORVO_OCRTOOL");  // another build of the tool, for comparisons
  const std::string tool = other ? other : std::string(ORVO_BINARY_DIR) + "/tools/ocrtool/ocrtool";
  // Floors a little under the recall measured (0.98, 1.00, 1.00, 1.00 when written): rendering
  // differences between machines stay inside the margin, a real regression does not.
  const std::map<std::string, double> floors = {
      {"english terminal listing", 0.90},
      {"light dialog on a dark desktop", 0.90},
      {"dark sidebar beside a light page", 0.90},
      {"russian paragraph", 0.90},
      {"russian lines among english ones", 0.95},  // 1.00 when written
      {"dark terminal of capitals", 0.88},         // 0.92 when written
      {"table of short cells", 0.88},              // 0.92
      {"short interface labels", 0.75},            // 0.81: letter case of single words ("cut", "com")
      {"one-line window on a dark desktop", 1.00},
      {"log lines with times", 0.93},           // 0.95 ("worker-0" read "worker-@" where the reading was sure)
      {"status bar under a light page", 0.95},  // 1.00 when written
  };
  test_support::TempDir dir;
  auto processes = app_lib::platform::posix_process_launcher();
  for (const auto& screen : test_support::quality_screens()) {
    SCOPED_TRACE(screen.name);
    const char* keep = std::getenv("ORVO_KEEP_SCREENS");  // a folder to leave the pictures in
    const auto path = keep ? std::filesystem::path(keep) / (screen.name + ".png") : dir / "screen.png";
    cairo_surface_t* surface = test_support::render(screen);
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    auto out = app_lib::ocr_bridge::run_ocr(*processes, tool, path, std::chrono::seconds(120));
    ASSERT_TRUE(out) << out.error().to_string();
    const double r = test_support::recall(screen.words(), out->text);
    std::printf("[ recall   ] %-34s %.2f\n", screen.name.c_str(), r);
    if (std::getenv("ORVO_SHOW_TEXT")) std::printf("%s\n", out->text.c_str());
    EXPECT_GE(r, floors.at(screen.name)) << out->text;
    // Latin text in Latin letters: no word of it in Cyrillic look-alikes.
    if (screen.name != "russian paragraph" && screen.name != "russian lines among english ones") {
      EXPECT_FALSE(ocrtool::has_cyrillic(out->text)) << out->text;
    }
  }
}

// A line is read whole, but a sidebar's entry and the page text on its row stay apart: a block
// reaching over the sidebar's edge would keep a scrolled page from reusing its reading.
TEST(OcrtoolQuality, SidebarAndPageStaySeparateBlocks) {
  const char* other = std::getenv("ORVO_OCRTOOL");
  const std::string tool = other ? other : std::string(ORVO_BINARY_DIR) + "/tools/ocrtool/ocrtool";
  test_support::TempDir dir;
  auto processes = app_lib::platform::posix_process_launcher();
  for (const auto& screen : test_support::quality_screens()) {
    if (screen.name != "dark sidebar beside a light page") continue;
    const auto path = dir / "screen.png";
    cairo_surface_t* surface = test_support::render(screen);
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    auto out = app_lib::ocr_bridge::run_ocr(*processes, tool, path, std::chrono::seconds(120));
    ASSERT_TRUE(out) << out.error().to_string();
    const int edge = int(screen.panels.at(0).w);
    bool sidebar = false, page = false;
    for (const auto& b : out->blocks) {
      EXPECT_FALSE(b.bbox[0] < edge && b.bbox[2] > edge) << "block across the sidebar's edge: " << b.text;
      sidebar |= b.bbox[2] <= edge;
      page |= b.bbox[0] >= edge;
    }
    EXPECT_TRUE(sidebar && page) << out->text;
  }
}

// A terminal in a small unsmoothed font (10 px, 13 px apart, as an 80 x 24 xterm's), written to `path`.
test_support::Screen render_small_terminal(const std::vector<std::string>& lines, const std::filesystem::path& path) {
  test_support::Screen screen{"small terminal font", 500, 330, 0x000000, {}, {}};
  double y = 14;
  for (const std::string& l : lines) {
    screen.runs.push_back({2, y, 10, 0xe0e0e0, l, true});
    y += 13;
  }
  cairo_surface_t* surface = test_support::render(screen);
  // Without smoothing, as a bitmap font draws: each pixel is the text's colour or the background.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int py = 0; py < screen.height; ++py) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + py * stride);
    for (int px = 0; px < screen.width; ++px) row[px] = (row[px] & 0xff) > 0x70 ? 0xe0e0e0 : 0;
  }
  cairo_surface_mark_dirty(surface);
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
  return screen;
}

const std::vector<std::string> kListing = {
    "drwxr-xr-x  2 root root  4096 May  9 2026 pam.d",
    "drwxr-xr-x  8 root root  4096 Dec 19 13:44 clang",
    "-rw-r--r--  1 root root 1748066 Oct 17 2022 libCatch2WithMain.a",
    "drwxr-xr-x  3 root root  4096 Mar  6 2025 locale",
    "lrwxrwxrwx  1 root root    21 Jan  8 2023 cpp -> /etc/alternatives/cpp",
    "drwxr-xr-x 36 root root 12288 Dec 19 11:25 python3.11",
    "drwxr-xr-x  2 root root  4096 Jun 24 2025 firmware",
    "drwxr-xr-x  5 root root  4096 Sep 22 04:38 perf-core",
    "-rw-r--r--  1 root root   267 May  9 2025 os-release",
    "drwxr-xr-x  3 root root  4096 Dec 19 11:24 pulse-16.1",
    "drwxr-xr-x  2 root root  4096 May 20 2026 file",
    "drwxr-xr-x 16 root root  4096 May  7 2023 terminfo",
};

// Read at screen size most of its lines and words are doubtful and many still come out wrong (0.61
// of the words); the tool reads such a screen enlarged (0.74 when written). Its boxes stay in the
// screen's pixels.
TEST(OcrtoolQuality, SmallTerminalTextIsReadEnlarged) {
  const char* other = std::getenv("ORVO_OCRTOOL");
  const std::string tool = other ? other : std::string(ORVO_BINARY_DIR) + "/tools/ocrtool/ocrtool";
  test_support::TempDir dir;
  const auto path = dir / "screen.png";
  const test_support::Screen screen = render_small_terminal(kListing, path);
  auto processes = app_lib::platform::posix_process_launcher();
  auto out = app_lib::ocr_bridge::run_ocr(*processes, tool, path, std::chrono::seconds(120));
  ASSERT_TRUE(out) << out.error().to_string();
  const double r = test_support::recall(screen.words(), out->text);
  std::printf("[ recall   ] %-34s %.2f\n", screen.name.c_str(), r);
  EXPECT_GE(r, 0.70) << out->text;
  ASSERT_FALSE(out->blocks.empty());
  for (const auto& b : out->blocks) {
    EXPECT_LE(b.bbox[2], screen.width) << b.text;
    EXPECT_LE(b.bbox[3], screen.height) << b.text;
  }
}

std::vector<std::string> block_texts(const app_lib::ocr_bridge::OcrOutput& out) {
  std::vector<std::string> texts;
  for (const auto& b : out.blocks) texts.push_back(b.text);
  return texts;
}

// The serving tool keeps what each line read: a terminal redrawn with the same lines in another
// order takes their readings, each at its new row; with one new line only that one is read, the
// others keep their readings.
TEST(OcrtoolQuality, ServedToolKeepsTheReadingOfLinesShownAgain) {
  const char* other = std::getenv("ORVO_OCRTOOL");
  const std::string tool = other ? other : std::string(ORVO_BINARY_DIR) + "/tools/ocrtool/ocrtool";
  test_support::TempDir dir;
  std::vector<std::string> reversed(kListing.rbegin(), kListing.rend());
  std::vector<std::string> one_new = reversed;
  one_new[5] = "-rw-r--r--  1 root root  9932 Feb  2 2024 libzstd.so.1.5.4";
  render_small_terminal(kListing, dir / "first.png");
  render_small_terminal(reversed, dir / "reversed.png");
  const test_support::Screen changed = render_small_terminal(one_new, dir / "one-new.png");

  auto processes = app_lib::platform::posix_process_launcher();
  app_lib::ocr_bridge::ServedOcr served(processes, tool);
  auto first = served.recognise({dir / "first.png", std::nullopt});
  ASSERT_TRUE(first) << first.error().to_string();
  auto again = served.recognise({dir / "reversed.png", std::nullopt});
  ASSERT_TRUE(again) << again.error().to_string();
  std::vector<std::string> expected = block_texts(*first);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(block_texts(*again), expected);
  ASSERT_EQ(again->blocks.size(), first->blocks.size());
  for (std::size_t i = 0; i < again->blocks.size(); ++i) {
    const auto& was = first->blocks[first->blocks.size() - 1 - i];
    EXPECT_EQ(again->blocks[i].bbox[0], was.bbox[0]) << again->blocks[i].text;
    EXPECT_EQ(again->blocks[i].bbox[2], was.bbox[2]) << again->blocks[i].text;
    EXPECT_NEAR(again->blocks[i].bbox[1], 4 + 13.0 * double(i), 4) << again->blocks[i].text;
  }

  auto changed_served = served.recognise({dir / "one-new.png", std::nullopt});
  ASSERT_TRUE(changed_served) << changed_served.error().to_string();
  std::vector<std::string> expected_changed = block_texts(*again);
  const std::vector<std::string> got = block_texts(*changed_served);
  ASSERT_EQ(got.size(), expected_changed.size()) << changed_served->text;
  EXPECT_NE(got[5].find("zstd.so"), std::string::npos) << changed_served->text;
  expected_changed[5] = got[5];
  EXPECT_EQ(got, expected_changed);
  EXPECT_GE(test_support::recall(changed.words(), changed_served->text), 0.70) << changed_served->text;
}

}  // namespace
