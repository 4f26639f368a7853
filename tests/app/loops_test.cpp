#include <gtest/gtest.h>

#include "app/app_config.h"
#include "app/loops.h"

namespace loops_test {

using namespace app_lib;

TEST(OwnApp, EveryNameOurWindowsShowUnderIsOurs) {
  const privacy_filter::OwnApp own = own_app(app_config::build());
  struct Case {
    const char* id;  // the window class or bundle identifier; empty: none could be read
    const char* name;
    bool ours;
  };
  const Case cases[] = {
      {"Orvo", "Orvo", true},  // GTK's class for the program "orvo"
      {"orvo", "orvo", true},
      {"com.orvoai.desktop", "ORVO.AI", true},
      {"com.orvoai.desktop.dev", "ORVO.AI", true},
      {"", "QuorvantMemory", true},
      {"", "app", true},
      {"Firefox", "Firefox", false},
      {"orvo-e2e", "Notes", false},
      {"", "Unknown", false},
  };
  for (const Case& c : cases) {
    active_window::FrontmostApp app;
    if (*c.id) app.app_id = AppIdentifier{AppIdentifier::Kind::WmClass, c.id};
    app.name = c.name;
    app.pid = 1;
    EXPECT_EQ(privacy_filter::is_own_app(app, own), c.ours) << c.id << " / " << c.name;
  }
}

}  // namespace loops_test
