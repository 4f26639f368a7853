// The look and overlay captures over fake capture, save and OCR steps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "base/logging.h"
#include "capture/look_capture.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::look_capture;
namespace fs = std::filesystem;

namespace {

// A 16x16 frame whose left columns are bright up to `edge`.
screenshot::Frame frame(uint32_t edge) {
  screenshot::Frame f{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0)};
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < edge; ++x)
      for (int c = 0; c < 3; ++c) f.rgba[(y * 16 + x) * 4 + c] = 255;
  return f;
}

struct Fixture {
  Fixture() {
    deps.own_pid = 1;
    deps.frontmost_pid = [this] { return front; };
    deps.capture_window = [this](uint32_t pid) -> Res<screenshot::Frame> {
      captured.push_back(pid);
      if (!windows.count(pid)) return fail("no window for pid " + std::to_string(pid));
      return windows.at(pid);
    };
    deps.capture_screen = [this]() -> Res<screenshot::Frame> { return frame(3); };
    deps.save = [this](const screenshot::Frame&, const fs::path& p) -> Res<void> {
      fs::create_directories(p.parent_path());
      test_support::write_file(p, "img");
      saved.push_back(p);
      return {};
    };
    deps.ocr = [this](const fs::path& p) -> Res<std::string> {
      EXPECT_TRUE(fs::exists(p));
      ++ocr_runs;
      if (ocr_fails) return fail("ocr failed");
      return ocr_text;
    };
  }
  std::string run(bool force) {
    auto r = capture_look_frame(state, deps, dir.path(), force);
    return r ? *r : "error: " + r.error().message();
  }

  test_support::TempDir dir;
  LookState state;
  Deps deps;
  std::optional<uint32_t> front;
  std::map<uint32_t, screenshot::Frame> windows;
  std::vector<uint32_t> captured;
  std::vector<fs::path> saved;
  int ocr_runs = 0;
  bool ocr_fails = false;
  std::string ocr_text = "Quarterly numbers: 42";
};

TEST(LookCapture, TargetsAndUnchangedFrames) {
  Fixture f;
  f.front = 1;  // the look window itself
  EXPECT_EQ(f.run(false), R"({"no_target":true})");

  f.front = 200;
  f.windows[200] = frame(8);
  EXPECT_EQ(f.run(false), R"({"ocr_text":"Quarterly numbers: 42","unchanged":false})");
  EXPECT_EQ(f.run(false), R"({"unchanged":true})");
  EXPECT_EQ(f.run(true), R"({"ocr_text":"Quarterly numbers: 42","unchanged":false})");
  EXPECT_EQ(f.ocr_runs, 2);
  // The screenshots are gone after each run.
  for (const auto& p : f.saved) EXPECT_FALSE(fs::exists(p)) << p;
  ASSERT_FALSE(f.saved.empty());
  EXPECT_EQ(f.saved[0].parent_path().parent_path(), f.dir / "screenshots");
  EXPECT_EQ(f.saved[0].filename().string().rfind("look-", 0), 0u);

  // Frontmost now the look window again: the earlier target stays. A forced call never asks.
  f.front = 1;
  f.windows[200] = frame(12);
  EXPECT_EQ(f.run(false), R"({"ocr_text":"Quarterly numbers: 42","unchanged":false})");
  f.front = 300;
  f.run(true);
  EXPECT_EQ(f.captured.back(), 200u);
  // A target that has gone away.
  f.windows.clear();
  EXPECT_EQ(f.run(true), R"({"no_target":true})");
}

TEST(LookCapture, AFailedOcrRunKeepsTheLastHashAndTheTextIsNeverLogged) {
  Fixture f;
  f.front = 200;
  f.windows[200] = frame(8);
  f.ocr_text = "secret-password-on-screen";
  log::Capture logs;
  f.ocr_fails = true;
  EXPECT_EQ(f.run(false), "error: ocr failed");
  for (const auto& p : f.saved) EXPECT_FALSE(fs::exists(p));
  f.ocr_fails = false;
  EXPECT_EQ(f.run(false), R"({"ocr_text":"secret-password-on-screen","unchanged":false})");
  for (const auto& l : logs.lines()) EXPECT_EQ(l.message.find("secret-password"), std::string::npos) << l.message;
  EXPECT_TRUE(logs.contains(log::Level::info, "[look] ocr 25 chars (force=false)", "app_lib"));
}

TEST(OverlayCapture, UsesTheShortcutsShotOnce) {
  Fixture f;
  f.deps.shots = std::make_shared<ShotFolder>(std::vector<fs::path>{f.dir / "run"});
  const fs::path shot = f.dir / "shot.webp";
  test_support::write_file(shot, "img");
  auto r = capture_for_overlay(shot, f.deps);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"ocr_text":"Quarterly numbers: 42"})");
  EXPECT_FALSE(fs::exists(shot));
  EXPECT_TRUE(f.saved.empty());
  ASSERT_TRUE(capture_for_overlay(std::nullopt, f.deps));
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0].filename().string().rfind("overlay-", 0), 0u);
  EXPECT_EQ(f.saved[0].parent_path().parent_path(), f.dir / "run") << "in the private folder";
  EXPECT_FALSE(fs::exists(f.saved[0]));
}

// Two captures within one second (Quick Ask clicked twice), each saved before the other's OCR run
// ends: each reads its own file, and neither deletes the other's.
TEST(OverlayCapture, TwoOverlappingCapturesEachReadTheirOwnFile) {
  Fixture f;
  f.deps.shots = std::make_shared<ShotFolder>(std::vector<fs::path>{f.dir / "run"});
  std::mutex mu;
  std::condition_variable cv;
  int saves = 0, done = 0;
  f.deps.save = [&](const screenshot::Frame&, const fs::path& p) -> Res<void> {
    test_support::write_file(p, "img");
    std::lock_guard lk(mu);
    ++saves;
    cv.notify_all();
    return {};
  };
  // The first run waits for the second capture's file; the second reads only after the first
  // run has deleted its file.
  f.deps.ocr = [&](const fs::path& p) -> Res<std::string> {
    std::unique_lock lk(mu);
    const bool first = done == 0 && saves == 1;
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return first ? saves == 2 : done == 1; });
    if (!fs::exists(p)) return fail("failed to load image: " + p.string());
    return std::string("text of ") + p.filename().string();
  };
  auto run = [&] {
    auto r = capture_for_overlay(std::nullopt, f.deps);
    std::lock_guard lk(mu);
    ++done;
    cv.notify_all();
    return r;
  };
  auto a = std::async(std::launch::async, run);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return saves == 1; }));
  }
  auto b = std::async(std::launch::async, run);
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error().message();
  ASSERT_TRUE(rb) << rb.error().message();
  EXPECT_NE(*ra, *rb);
  EXPECT_TRUE(fs::is_empty(*fs::directory_iterator(f.dir / "run"))) << "each file deleted after its run";
}

}  // namespace
