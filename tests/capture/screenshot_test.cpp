#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <webp/decode.h>

#include <cstring>

#include "capture/frame_hash.h"
#include "capture/screenshot.h"
#include "platform/fake/window_system_fake.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::screenshot;
using platform::FakeWindowSystem;
using platform::PixelBuffer;

namespace {

WindowInfo win(platform::WindowId id, uint32_t pid, uint32_t w, uint32_t h, int32_t z, bool focused = false) {
  WindowInfo i;
  i.id = id;
  i.pid = pid;
  i.minimized = false;
  i.width = w;
  i.height = h;
  i.x = 0;
  i.y = 0;
  i.z = z;
  i.focused = focused;
  return i;
}

PixelBuffer solid(uint32_t w, uint32_t h, uint8_t v) {
  return PixelBuffer{w, h, std::vector<uint8_t>(size_t(w) * h * 4, v)};
}

// A frame whose pixel (x, y) is f(x * 9 / w, y * 8 / h): a 9x8 pattern blown up to any size.
Frame pattern(uint32_t w, uint32_t h, const uint8_t (&cells)[8][9]) {
  Frame f{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t v = cells[y * 8 / h][x * 9 / w];
      uint8_t* p = &f.rgba[(size_t(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return f;
}

}  // namespace

TEST(PickWindowForPid, SelectionRules) {
  struct Case {
    const char* name;
    std::vector<WindowInfo> wins;
    std::optional<platform::WindowId> expect;
  };
  auto minimized = win(5, 7, 1000, 700, 9);
  minimized.minimized = true;
  auto no_z = win(6, 7, 1000, 700, 0);
  no_z.z.reset();
  std::vector<Case> cases = {
      {"document beats a toolbar in front", {win(1, 7, 1200, 200, 5), win(2, 7, 1000, 700, 1)}, 2},
      {"only strips: highest z", {win(1, 7, 1200, 200, 5), win(2, 7, 1000, 160, 8)}, 2},
      {"equal z: later wins", {win(1, 7, 800, 600, 3), win(2, 7, 800, 600, 3)}, 2},
      {"minimised and short windows never chosen", {minimized, win(3, 7, 1000, 149, 9)}, std::nullopt},
      {"other pids ignored", {win(1, 8, 1000, 700, 3)}, std::nullopt},
      {"failed z counts as smallest", {win(1, 7, 800, 600, -5), no_z}, 1},
  };
  for (auto& c : cases) {
    auto got = pick_window_for_pid(c.wins, 7);
    ASSERT_EQ(got.has_value(), c.expect.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->id, *c.expect) << c.name;
    }
  }
}

TEST(CaptureScreen, ChoosesPrimaryElseFirstAndReportsNoMonitors) {
  FakeWindowSystem ws;
  ws.screen = PixelBuffer{4, 2, {}};
  ws.screen->rgba.resize(4 * 2 * 4);
  for (uint32_t x = 0; x < 4; ++x)
    for (uint32_t y = 0; y < 2; ++y) ws.screen->rgba[(y * 4 + x) * 4] = uint8_t(x * 50);
  ws.monitors = {{"a", 0, 0, 2, 2, false}, {"b", 2, 0, 2, 2, false}};
  auto f = capture_screen(ws);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rgba[0], 0);  // first monitor, as none is primary
  ws.monitors[1].primary = true;
  f = capture_screen(ws);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rgba[0], 100);
  ws.monitors.clear();
  auto e = capture_screen(ws);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "No monitors found");
}

TEST(CaptureWindow, FallbacksInOrder) {
  FakeWindowSystem ws;
  ws.monitors = {{"left", 0, 0, 500, 300, true}, {"right", 500, 0, 1000, 700, false}};
  ws.screen = solid(1500, 700, 30);
  // The pid's window cannot be read: the focused non-strip candidate is taken instead.
  ws.windows = {{win(1, 7, 800, 600, 1), std::nullopt, std::nullopt},
                {win(2, 9, 1200, 200, 2, true), std::nullopt, solid(12, 2, 1)},
                {win(3, 9, 800, 600, 3, true), std::nullopt, solid(8, 6, 2)}};
  auto f = capture_window(ws, 7u);
  ASSERT_TRUE(f) << f.error().to_string();
  EXPECT_EQ(f->width, 8u);
  // Every candidate fails: the monitor under the focused window.
  ws.windows[2].pixels.reset();
  ws.windows[1].pixels.reset();
  f = capture_window(ws, std::nullopt);
  ASSERT_TRUE(f) << f.error().to_string();
  EXPECT_EQ(f->width, 1000u);  // centre of window 2 is (600, 100)
  // Nothing focused at all.
  for (auto& w : ws.windows) w.info.focused = false;
  auto e = capture_window(ws, std::nullopt);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "No focused window found");
  ws.list_windows_error = "boom";
  e = capture_window(ws, 7u);
  ASSERT_FALSE(e);
  ASSERT_NE(e.error().cause(), nullptr);
  EXPECT_EQ(e.error().cause()->message(), "boom");
}

TEST(CaptureWindowByPid, NoWindowAndShortBuffer) {
  FakeWindowSystem ws;
  auto e = capture_window_by_pid(ws, 42);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "no window for pid 42");
  auto short_buf = solid(10, 200, 5);
  short_buf.rgba.pop_back();
  ws.windows = {{win(1, 42, 10, 200, 1), std::nullopt, short_buf}};
  e = capture_window_by_pid(ws, 42);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().message().find("buffer"), std::string::npos);
  ws.windows[0].pixels = solid(10, 200, 5);
  EXPECT_TRUE(capture_window_by_pid(ws, 42));
}

TEST(Dhash, ComparesNeighbouringThumbnailCells) {
  uint8_t falling[8][9], rising[8][9], mixed[8][9];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 9; ++c) {
      falling[r][c] = uint8_t(240 - c * 25);
      rising[r][c] = uint8_t(c * 25);
      mixed[r][c] = uint8_t(((r + c) % 3) * 100);
    }
  EXPECT_EQ(hash::dhash(pattern(900, 800, falling)), ~uint64_t(0));
  EXPECT_EQ(hash::dhash(pattern(1800, 1600, rising)), 0u);
  // Same thumbnail at two sizes: same hash.
  EXPECT_EQ(hash::dhash(pattern(90, 80, mixed)), hash::dhash(pattern(1800, 1600, mixed)));
  // One changed column of cells moves several bits.
  uint8_t changed[8][9];
  std::memcpy(changed, mixed, sizeof mixed);
  for (int r = 0; r < 8; ++r) changed[r][4] = 255;
  auto d = hash::dhash(pattern(900, 800, mixed)) ^ hash::dhash(pattern(900, 800, changed));
  EXPECT_GE(__builtin_popcountll(d), 2);
}

TEST(SaveScreenshot, LosslessPrivateFile) {
  test_support::TempDir tmp;
  Frame f{37, 21, std::vector<uint8_t>(37 * 21 * 4)};
  for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = (i % 4 == 3) ? 255 : uint8_t(i * 7);
  auto path = tmp / "screenshots" / "2026-01-02" / "10-11-12.webp";
  ASSERT_TRUE(save_screenshot(f, path));
  auto data = test_support::read_file(path);
  int w = 0, h = 0;
  uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 21);
  EXPECT_EQ(std::memcmp(px, f.rgba.data(), f.rgba.size()), 0);
  WebPFree(px);
  struct stat st;
  ASSERT_EQ(stat((tmp / "screenshots").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((tmp / "screenshots" / "2026-01-02").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A path under a regular file cannot be written.
  EXPECT_FALSE(save_screenshot(f, path / "x.webp"));
}

TEST(SaveScreenshot, FailedWriteLeavesNoFile) {
  test_support::TempDir tmp;
  Frame f{64, 64, std::vector<uint8_t>(64 * 64 * 4)};
  for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = uint8_t(i * 131 % 251);
  auto path = tmp / "shot.webp";
  // A file size limit makes the write fail part way, as a full disk would.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &tight);
  auto r = save_screenshot(f, path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SweepScreenshots, RemovesLeftoversAndEmptyFolders) {
  test_support::TempDir tmp;
  const auto shots = tmp / "screenshots";
  std::filesystem::create_directories(shots / "2026-01-01");
  std::filesystem::create_directories(shots / "2026-01-02");
  test_support::write_file(shots / "2026-01-01" / "10-00-00.webp", "x");
  test_support::write_file(shots / "2026-01-02" / "11-00-00.webp", "x");
  test_support::write_file(shots / "2026-01-02" / "notes.txt", "kept");
  // A folder the user also keeps pictures in: only the capture's own names in its day folders go.
  std::filesystem::create_directories(shots / "holiday");
  test_support::write_file(shots / "holiday" / "beach.webp", "sun");
  test_support::write_file(shots / "2026-01-02" / "beach.webp", "sand");
  test_support::write_file(shots / "12-00-00.webp", "loose");
  // A link out of the tree is not followed.
  std::filesystem::create_directories(tmp / "elsewhere");
  test_support::write_file(tmp / "elsewhere" / "keep.webp", "x");
  std::filesystem::create_directory_symlink(tmp / "elsewhere", shots / "link");
  EXPECT_EQ(sweep_screenshots(shots), 2u);
  EXPECT_FALSE(std::filesystem::exists(shots / "2026-01-01"));
  EXPECT_TRUE(std::filesystem::exists(shots / "2026-01-02" / "notes.txt"));
  for (const char* kept : {"holiday/beach.webp", "2026-01-02/beach.webp", "12-00-00.webp"})
    EXPECT_TRUE(std::filesystem::exists(shots / kept)) << kept;
  EXPECT_TRUE(std::filesystem::exists(tmp / "elsewhere" / "keep.webp"));
  EXPECT_EQ(sweep_screenshots(tmp / "missing"), 0u);
}

TEST(BlankWindows, PaintsRefusedWindowsWithTheirDecorations) {
  // A 40x20 frame read from the screen at (100, 50).
  Frame f{40, 20, std::vector<uint8_t>(40 * 20 * 4, 200)};
  auto w = win(1, 1, 10, 5, 1);
  w.x = 110, w.y = 60;
  w.frame_left = 1, w.frame_right = 2, w.frame_top = 3, w.frame_bottom = 1;
  auto off = win(2, 2, 30, 30, 2);
  off.x = 130, off.y = 55;  // reaches past the frame's right and bottom edges
  auto hidden = win(3, 3, 40, 20, 3);
  hidden.x = 100, hidden.y = 50;
  hidden.minimized = true;  // not on screen: nothing to paint
  auto allowed = win(4, 4, 40, 20, 0);
  allowed.x = 100, allowed.y = 50;
  blank_windows(f, 100, 50, {w, off, hidden, allowed}, [](const WindowInfo& i) { return i.id != 4; });
  auto black = [&](int x, int y) { return f.rgba[(size_t(y) * 40 + size_t(x)) * 4] == 0; };
  // The first window with its decorations: x 109..121, y 57..65 in screen terms.
  EXPECT_TRUE(black(9, 7));
  EXPECT_TRUE(black(21, 15));
  EXPECT_FALSE(black(8, 10));
  EXPECT_FALSE(black(22, 10));
  EXPECT_FALSE(black(15, 6));
  EXPECT_FALSE(black(15, 16));
  // The second, clipped to the frame.
  EXPECT_TRUE(black(39, 19));
  EXPECT_TRUE(black(30, 5));
  EXPECT_FALSE(black(29, 5));
  EXPECT_FALSE(black(0, 0));
}

TEST(BlankWindows, AShapedWindowIsPaintedOnlyWhereItShows) {
  // An overlay over the whole monitor that shows one small area, and a decorated window of which
  // nothing but its title bar shows.
  FakeWindowSystem ws;
  auto focused = win(1, 10, 300, 200, 1, true);
  auto overlay = win(2, 20, 300, 200, 3);
  auto titled = win(3, 20, 50, 50, 2);
  titled.x = 100, titled.y = 100;
  titled.frame_top = 10;
  ws.windows = {{focused, "Editor", std::nullopt}, {titled, "Ours", std::nullopt}, {overlay, "Ours", std::nullopt}};
  ws.shapes[2] = {{10, 20, 30, 40}};
  ws.shapes[3] = {};
  ws.monitors = {{"m", 0, 0, 300, 200, true}};
  ws.screen = solid(300, 200, 200);
  auto f = capture_screen(ws, [](const WindowInfo& i) { return i.id != 1; });
  ASSERT_TRUE(f);
  auto at = [&](int x, int y) { return f->rgba[(size_t(y) * 300 + size_t(x)) * 4]; };
  EXPECT_EQ(at(10, 20), 0);
  EXPECT_EQ(at(39, 59), 0);
  EXPECT_EQ(at(40, 59), 200);
  EXPECT_EQ(at(9, 20), 200);
  EXPECT_EQ(at(200, 150), 200);
  EXPECT_EQ(at(100, 90), 0);  // the title bar
  EXPECT_EQ(at(149, 99), 0);
  EXPECT_EQ(at(120, 120), 200);
  // Without a readable shape a window covers its whole rectangle.
  ws.shapes.erase(2);
  f = capture_screen(ws, [](const WindowInfo& i) { return i.id == 2; });
  ASSERT_TRUE(f);
  EXPECT_EQ(at(200, 150), 0);
}

TEST(CaptureWindow, MonitorFallbackHidesRefusedWindows) {
  FakeWindowSystem ws;
  auto focused = win(1, 10, 100, 200, 1, true);
  auto secret = win(2, 20, 50, 200, 2);
  secret.x = 150;
  ws.windows = {{focused, "Editor", std::nullopt}, {secret, "Bank", std::nullopt}};  // no own pixels
  ws.monitors = {{"m", 0, 0, 300, 200, true}};
  ws.screen = solid(300, 200, 200);
  auto hide_bank = [](const WindowInfo& i) { return i.id == 2; };
  auto f = capture_window(ws, 10, hide_bank);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rgba[(size_t(10) * 300 + 160) * 4], 0);
  EXPECT_EQ(f->rgba[(size_t(10) * 300 + 50) * 4], 200);
  // A listing that fails leaves no unpainted picture behind.
  auto g = capture_screen(ws, hide_bank);
  ASSERT_TRUE(g);
  ws.list_windows_error = "gone";
  EXPECT_FALSE(capture_screen(ws, hide_bank));
  EXPECT_TRUE(capture_screen(ws));
}

TEST(CaptureWindow, RefusedWindowOfTheSameProcessIsNotTaken) {
  FakeWindowSystem ws;
  auto notes = win(1, 10, 300, 200, 1, true);
  auto bank = win(2, 10, 300, 200, 2);  // same process, in front
  ws.windows = {{notes, "Notes", solid(300, 200, 50)}, {bank, "Bank", solid(300, 200, 99)}};
  auto hide_bank = [](const WindowInfo& i) { return i.id == 2; };
  auto f = capture_window(ws, 10, hide_bank);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rgba[0], 50);
  // The focus moved to the refused window after the frontmost application was checked: neither
  // the process's pick nor the focused-window fallback may take it.
  ws.windows[0].info.focused = false;
  ws.windows[1].info.focused = true;
  ws.monitors = {{"m", 0, 0, 300, 200, true}};
  ws.screen = solid(300, 200, 99);  // the bank in front, as the screen shows it
  for (std::optional<uint32_t> pid : {std::optional<uint32_t>(10), std::optional<uint32_t>()}) {
    f = capture_window(ws, pid, hide_bank);
    ASSERT_TRUE(f) << f.error().to_string();
    EXPECT_NE(f->rgba[0], 99);
  }
}
