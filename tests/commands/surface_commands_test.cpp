#include <gtest/gtest.h>

#include "app/dispatch_fixture.h"
#include "platform/fake/fake_window_shell.h"

namespace app_lib {
namespace {

class SurfaceCommands : public dispatch_test::DispatchFixture {
 protected:
  SurfaceCommands() {
    platform::WindowDef main, surface;
    main.label = "main";
    surface.label = "surface";
    surface.width = 360;
    surface.height = 760;
    windows = std::make_shared<platform::fake::FakeWindowShell>(std::vector<platform::WindowDef>{main, surface});
    windows->monitor = platform::Monitor{0, 0, 2560, 1440, 2.0};
  }
  surface::SurfaceState live() { return state.surface->state->get(); }
};

TEST_F(SurfaceCommands, ThePagesTurnTheSurfaceOnReportAreasAndTurnItOff) {
  EXPECT_NE(call("get_surface_settings").json.find("\"enabled\":false"), std::string::npos);

  // Reconfiguring while hidden sizes the window to the monitor (logical pixels) without showing it.
  EXPECT_EQ(call("surface_reconfigure_window").json, "null");
  EXPECT_EQ(windows->state("surface").width, 1280);
  EXPECT_EQ(windows->state("surface").height, 720);
  EXPECT_FALSE(windows->state("surface").visible);

  auto on = call("set_surface_enabled", R"({"enabled":true})");
  EXPECT_NE(on.json.find("\"enabled\":true"), std::string::npos) << on.json;
  EXPECT_TRUE(windows->state("surface").visible);

  EXPECT_EQ(call("surface_set_interactive_rects", R"({"rects":[{"x":1,"y":2,"width":3,"height":4}]})").json, "null");
  EXPECT_EQ(live().interactive_rects, (std::vector<surface::interactive::Rect>{{1, 2, 3, 4}}));
  auto bad = call("surface_set_interactive_rects", R"({"rects":[{"x":1,"y":2,"width":3}]})");
  EXPECT_NE(bad.json.find("invalid args"), std::string::npos) << bad.json;

  // The settings page sends its record without `enabled`: the surface stays on.
  auto page = call("set_surface_settings", R"({"settings":{"max_per_minute":5}})");
  EXPECT_NE(page.json.find("\"enabled\":true"), std::string::npos) << page.json;
  EXPECT_EQ(live().settings.max_per_minute, 5u);

  call("set_surface_enabled", R"({"enabled":false})");
  EXPECT_FALSE(windows->state("surface").visible);
  EXPECT_TRUE(live().interactive_rects.empty());
}

}  // namespace
}  // namespace app_lib
