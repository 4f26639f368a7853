// Companion windows: toggles, hiding events, close handlers and the temporary screenshot slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/window_actions.h"
#include "base/task_pool.h"
#include "platform/fake/window_system_fake.h"
#include "support/app_fixture.h"

using namespace app_lib;
using Ev = std::pair<std::string, std::string>;

TEST(WindowActions, NoticeTogglesAndTellsThePage) {
  test_support::FakeApp f;
  toggle_notice_window(f.app);
  EXPECT_TRUE(f.windows->state("notice").visible);
  EXPECT_TRUE(f.windows->state("notice").focused);
  toggle_notice_window(f.app);
  EXPECT_FALSE(f.windows->state("notice").visible);
  EXPECT_EQ(f.windows->events(), (std::vector<Ev>{{"notice-reset", "null"},
                                                  {"notice-recapture", "null"},
                                                  {"notice-window-hiding", "\"notice\""}}));
  // Without a window system there is no frontmost process to look at.
  EXPECT_FALSE(f.app->state->look->target_pid());
}

TEST(WindowActions, ShortcutsActOnPressOnly) {
  test_support::FakeApp f;
  on_notice_hotkey(f.app, platform::ShortcutState::Released);
  on_notice_hotkey(f.app, platform::ShortcutState::Pressed);
  on_notice_hotkey(f.app, platform::ShortcutState::Released);
  ASSERT_TRUE(f.eventually([&] { return f.windows->state("notice").visible; }));
  on_surface_hotkey(f.app, platform::ShortcutState::Pressed);
  ASSERT_TRUE(f.eventually([&] { return f.app->state->surface->get().settings.enabled; }));
  // The capture loop's copy is set in a later step of the same switch.
  EXPECT_TRUE(f.eventually([&] { return f.app->state->worker_config->snapshot().surface_enabled; }));
  handle_global_shortcut(f.app, "pomodoro", platform::ShortcutState::Pressed);
  ASSERT_TRUE(f.eventually([&] { return f.windows->state("pomodoro").visible; }));
  // An unknown kind is the text overlay.
  handle_global_shortcut(f.app, "bogus", platform::ShortcutState::Pressed);
  ASSERT_TRUE(f.eventually([&] { return f.windows->state("overlay").visible; }));
  EXPECT_TRUE(f.windows->state("overlay").centered);
  // Its capture fails without a window system; the page is still told to go on.
  ASSERT_TRUE(f.eventually([&] {
    for (auto& e : f.windows->events())
      if (e.first == "followup-text") return true;
    return false;
  }));
  EXPECT_FALSE(f.app->state->companion_screenshot->get());
}

// The capture runs beside the window's show; a window first shown has no page to tell before it.
TEST(WindowActions, TheCaptureTellsThePageOnlyOnceItsWindowIsShown) {
  test_support::FakeApp f;  // no window system: the capture fails at once
  std::atomic<bool> told_before_shown{false};
  f.windows->before_show = [&](std::string_view label) {
    if (label != "entities") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& e : f.windows->events()) told_before_shown = told_before_shown || e.first == "entities-recapture";
  };
  open_entities_window(f.app);
  ASSERT_TRUE(f.eventually([&] {
    for (auto& e : f.windows->events())
      if (e.first == "entities-recapture") return true;
    return false;
  }));
  EXPECT_FALSE(told_before_shown);
  EXPECT_EQ(f.windows->events().front(), Ev("entities-reset", "null"));
}

TEST(WindowActions, CloseHidesAndOnlyTheListedWindowsHaveHandlers) {
  auto defs = window_definitions();
  std::erase_if(defs, [](auto& d) { return d.label == "pomodoro"; });
  test_support::FakeApp f(defs);
  attach_close_handlers(f.app);
  for (const char* l : {"main", "entities", "notice", "transcriber"}) EXPECT_TRUE(f.windows->has_close_handler(l)) << l;
  EXPECT_FALSE(f.windows->has_close_handler("overlay"));
  EXPECT_FALSE(f.windows->has_close_handler("surface"));
  f.windows->show("transcriber");
  f.windows->press_close("transcriber");
  f.windows->press_close("main");
  EXPECT_FALSE(f.windows->state("transcriber").visible);
  EXPECT_FALSE(f.windows->state("main").visible);
  EXPECT_EQ(f.windows->events(), (std::vector<Ev>{{"transcriber-window-hiding", "null"}}));
}

// Closing the transcriber window lets go of "tovra", hiding the notice window of "notice"; the
// last one pauses the pipeline.
TEST(WindowActions, ClosingOrHidingReleasesTheTranscriberOwners) {
  test_support::FakeApp f;
  attach_close_handlers(f.app);
  runtime::Runtime rt;
  auto [tx, rx] = runtime::make_channel<transcriber::pipeline::PipelineCommand>(16);
  auto make = [tx = tx, &rt]() -> Res<transcriber::pipeline::TranscriberPipeline> {
    return transcriber::pipeline::TranscriberPipeline(tx, rt);
  };
  auto& slot = *f.app->state->transcriber;
  ASSERT_TRUE(slot.acquire(make, "tovra"));
  ASSERT_TRUE(slot.acquire(make, "notice"));
  f.windows->show("transcriber");
  f.windows->press_close("transcriber");
  EXPECT_EQ(slot.owners(), std::set<std::string>{"notice"});
  f.windows->show("notice");
  overlay_focus::hide_overlay_window(f.app, "notice");
  EXPECT_TRUE(slot.owners().empty());
  std::vector<std::size_t> sent;
  for (int i = 0; i < 3; ++i)
    if (auto c = rx.recv(CancellationToken::none(), std::chrono::seconds(30))) sent.push_back(c->index());
  EXPECT_EQ(sent, (std::vector<std::size_t>{0, 0, 1}));  // Start, Start, Pause
}

TEST(WindowActions, ScreenshotSlotKeepsOneFile) {
  test_support::FakeApp f;
  auto a = f.tmp / "a.webp", b = f.tmp / "b.webp";
  test_support::write_file(a, "x");
  test_support::write_file(b, "y");
  replace_overlay_screenshot(f.app, a);
  replace_overlay_screenshot(f.app, b);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  discard_overlay_screenshot(f.app);
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_FALSE(f.app->state->companion_screenshot->get());
  discard_overlay_screenshot(f.app);  // nothing left: no error
}

TEST(WindowActions, TwoShotsInOneSecondKeepTheSecondFile) {
  test_support::FakeApp f;
  auto ws = std::make_shared<platform::FakeWindowSystem>();
  ws->monitors = {{"screen", 0, 0, 8, 8, true}};
  ws->screen = platform::PixelBuffer{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 200)};
  f.app->shell.ws = ws;
  auto followups = [&] {
    int n = 0;
    for (auto& e : f.windows->events()) n += e.first == "followup-text";
    return n;
  };
  open_overlay_window(f.app, false);
  ASSERT_TRUE(f.eventually([&] { return followups() == 1; }));
  open_overlay_window(f.app, false);
  ASSERT_TRUE(f.eventually([&] { return followups() == 2; }));
  auto kept = f.app->state->companion_screenshot->get();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(std::filesystem::exists(*kept)) << "the second shot deleted its own file";
  // In the app's private folder, not among the records' screenshots of the data folder.
  EXPECT_FALSE(std::filesystem::exists(f.tmp / ".tallowen" / "screenshots"));
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(kept->parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(WindowActions, BringToFrontShowsMain) {
  test_support::FakeApp f;
  f.windows->hide("main");
  main_window::bring_to_front(f.app);
  EXPECT_TRUE(f.windows->state("main").visible && f.windows->state("main").focused);
}
