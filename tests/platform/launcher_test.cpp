// The xdg-open launcher against stand-in xdg-open programs on PATH: a handler that fails early is
// reported with what its exit status means, one that keeps running counts as started.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/launcher.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace std::chrono_literals;

namespace {

// A folder on PATH holding an xdg-open made of `body` (a shell script), or none when empty.
struct StandIn {
  explicit StandIn(const std::string& body) {
    if (!body.empty()) {
      const auto exe = dir.path() / "xdg-open";
      std::ofstream(exe) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir.path() / "arg").string() << "'\n"
                         << body << "\n";
      ::chmod(exe.c_str(), 0755);
    }
  }
  std::string arg() const {
    std::ifstream f(dir.path() / "arg");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  test_support::TempDir dir;
  test_support::ScopedEnv path{"PATH", dir.path().string()};
};

TEST(XdgLauncher, EarlyFailuresAreReportedWithTheirMeaning) {
  const std::string target = "https://example.test/a b;c&d";
  struct Case {
    std::string script;
    std::chrono::milliseconds settle;
    std::string error;  // empty: started
  } cases[] = {
      {"exit 0", 1500ms, ""},
      {"exit 3", 1500ms, "no program to open web pages was found (xdg-open exit status 3)"},
      {"exit 4", 1500ms, "the program for web pages failed to start (xdg-open exit status 4)"},
      {"exit 1", 1500ms, "xdg-open failed (xdg-open exit status 1)"},
      {"kill -9 $$", 1500ms, "xdg-open was killed by signal 9"},
      {"exec /bin/sleep 5", 300ms, ""},  // a browser running in the foreground
      {"exit 3", 0ms, ""},               // not waited for
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + " / " + std::to_string(c.settle.count()) + " ms");
    StandIn xdg(c.script);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = platform::make_xdg_launcher()->open(target, c.settle);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, c.settle + 1s);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(xdg.arg(), target);  // one argument, no shell
    }
  }
}

TEST(XdgLauncher, AMissingXdgOpenFailsAtOnce) {
  StandIn none("");
  for (auto settle : {0ms, 1500ms}) {
    auto r = platform::make_xdg_launcher()->open("https://example.test", settle);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("xdg-open"), std::string::npos) << r.error();
  }
}

}  // namespace
