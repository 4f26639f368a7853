// Recognition quality of the real `ocrtool` on screens rendered at test time: the share of known
// words read back per screen stays above a floor measured on this tool.
#include <gtest/gtest.h>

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
      {"dark terminal of capitals", 0.88},  // 0.92 when written
      {"table of short cells", 0.88},       // 0.92
      {"short interface labels", 0.75},     // 0.81: letter case of single words ("cut", "com")
      {"one-line window on a dark desktop", 1.00},
      {"log lines with times", 0.93},  // 0.95 ("worker-0" read "worker-@" where the reading was sure)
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

}  // namespace
