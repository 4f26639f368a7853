#include "surface/cursor_monitor.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_window_shell.h"

namespace app_lib::surface::cursor_monitor {
namespace {

platform::WindowDef surface_def() {
  platform::WindowDef d;
  d.label = "surface";
  d.page = "surface.html";
  d.width = 360;
  d.height = 760;
  return d;
}

class CursorMonitor : public ::testing::Test {
 protected:
  CursorMonitor() {
    windows_->set_position("surface", 100, 50);
    d_.state = std::make_shared<Locked<SurfaceState>>();
    d_.windows = [this] { return std::static_pointer_cast<platform::WindowShell>(windows_); };
  }
  void surface(bool on, std::vector<interactive::Rect> rects) {
    d_.state->with([&](SurfaceState& s) {
      s.settings.enabled = on;
      s.interactive_rects = std::move(rects);
    });
  }
  std::vector<std::string> hovers() {
    std::vector<std::string> out;
    for (auto& [event, payload] : windows_->events())
      if (event == "surface_cursor_hover") out.push_back(payload);
    return out;
  }

  std::shared_ptr<platform::fake::FakeWindowShell> windows_ = std::make_shared<platform::fake::FakeWindowShell>(
      std::vector<platform::WindowDef>{surface_def()});
  Deps d_;
  std::optional<bool> last_;
};

TEST_F(CursorMonitor, FollowsTheMouseOverTheReportedAreasOnlyWhenItChanges) {
  // First tick: click-through and "not hovered" even though nothing changed.
  EXPECT_TRUE(tick(d_, last_));
  EXPECT_EQ(windows_->state("surface").ignore_cursor, true);
  EXPECT_EQ(hovers(), (std::vector<std::string>{R"({"hovered":false})"}));

  windows_->set_pointer(110, 60);  // window-relative (10, 10)
  surface(true, {});
  EXPECT_TRUE(tick(d_, last_));  // on, but no areas
  surface(false, {{0, 0, 20, 20}});
  EXPECT_TRUE(tick(d_, last_));  // areas, but off
  EXPECT_EQ(hovers().size(), 1u);

  struct Case {
    int mx, my;
    bool ignore;
  };
  surface(true, {{50, 50, 10, 10}, {0, 0, 20, 20}});
  for (auto c : {Case{110, 60, false}, Case{120, 70, false} /* right and bottom edges */, Case{121, 70, true},
                 Case{160, 110, false}, Case{99, 49, true}}) {
    SCOPED_TRACE(testing::Message() << c.mx << "," << c.my);
    windows_->set_pointer(c.mx, c.my);
    EXPECT_EQ(tick(d_, last_), c.ignore);
    EXPECT_EQ(windows_->state("surface").ignore_cursor, c.ignore);
  }
  EXPECT_EQ(hovers(), (std::vector<std::string>{R"({"hovered":false})", R"({"hovered":true})", R"({"hovered":false})",
                                                R"({"hovered":true})", R"({"hovered":false})"}));
}

TEST_F(CursorMonitor, WithoutTheWindowOrThePointerTheSurfaceIsClickThrough) {
  surface(true, {{0, 0, 1000, 1000}});
  EXPECT_TRUE(tick(d_, last_));  // no pointer reading
  d_.windows = [] { return std::shared_ptr<platform::WindowShell>(); };
  windows_->set_pointer(110, 60);
  std::optional<bool> fresh;
  EXPECT_TRUE(tick(d_, fresh));
}

}  // namespace
}  // namespace app_lib::surface::cursor_monitor
