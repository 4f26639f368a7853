#include <gtest/gtest.h>

#include <set>

#include "app/capabilities.h"

namespace app_lib::capabilities {
namespace {

TEST(Capabilities, SameGrantsForEveryWindowAndNothingElse) {
  EXPECT_EQ(std::set<std::string_view>(allowed_operations().begin(), allowed_operations().end()).size(),
            allowed_operations().size());
  const char* accepted[] = {
      "window|start_dragging", "window|set_size", "window|outer_position", "event|listen", "dialog|open",
      "process|restart",       "app|version"};
  const char* refused[] = {"window|show",
                           "window|close",
                           "window|set_focus",
                           "window|center",
                           "window|set_always_on_top",
                           "dialog|message",
                           "dialog|save",
                           "process|exit",
                           "global_shortcut|register",
                           "log|log",
                           "app|hide",
                           "app|set_dock_visibility",
                           "window|set_positon",
                           "",
                           "Window|hide"};
  for (auto label : window_labels()) {
    for (auto op : accepted) EXPECT_TRUE(is_allowed(op, label, true)) << label << " " << op;
    for (auto op : refused) EXPECT_FALSE(is_allowed(op, label, true)) << label << " " << op;
  }
  EXPECT_FALSE(is_allowed("window|hide", "popup", true));    // a window outside the seven
  EXPECT_FALSE(is_allowed("window|hide", "notice", false));  // a page not served by the application
  EXPECT_EQ(refusal("window|show"), "Command window|show not allowed by ACL");
}

}  // namespace
}  // namespace app_lib::capabilities
