// Screenshot reads: only files of the data folder's screenshots, whatever the path says.
#include <gtest/gtest.h>

#include "capture/image_files.h"
#include "support/test_support.h"

using namespace app_lib;
namespace fs = std::filesystem;

namespace {

TEST(ReadScreenshot, ReadsOnlyScreenshotsOfTheDataFolder) {
  test_support::TempDir dir;
  const fs::path data = dir / "data", shots = data / "screenshots" / "2025-03-01";
  fs::create_directories(shots);
  test_support::write_file(shots / "a.webp", "abc");
  test_support::write_file(shots / "empty.webp", "");
  test_support::write_file(shots / "big.webp", std::string(11, 'x'));
  test_support::write_file(data / "analytics.db", "secret");
  test_support::write_file(dir / "outside.webp", "secret");
  fs::create_symlink(dir / "outside.webp", shots / "link.webp");
  fs::create_symlink(shots / "a.webp", data / "alias.webp");

  struct Case {
    fs::path path;
    std::string reply;
  };
  const std::string refused = "error: not a screenshot of this data folder";
  for (const Case& c :
       {Case{shots / "a.webp", "\"YWJj\""}, Case{shots / "empty.webp", "\"\""},
        Case{shots / "../../screenshots/2025-03-01/a.webp", "\"YWJj\""},
        Case{shots / "missing.webp", "error: No such file or directory"},
        Case{shots / "big.webp", "error: screenshot too large"}, Case{shots / "../../analytics.db", refused},
        Case{dir / "outside.webp", refused}, Case{shots / "link.webp", refused}, Case{data / "alias.webp", "\"YWJj\""},
        Case{data / "screenshots", refused}, Case{shots, "error: not a screenshot of this data folder"},
        // Whether a path elsewhere exists is not told.
        Case{dir / "no-such-file", refused}, Case{"/etc/passwd", refused}, Case{"/no/such/folder/x.webp", refused},
        Case{shots / "../../../elsewhere.webp", refused}, Case{"relative.webp", refused}}) {
    auto r = image_files::read_screenshot(data, c.path.string(), 10);
    EXPECT_EQ(r ? *r : "error: " + r.error().message(), c.reply) << c.path;
  }
}

}  // namespace
