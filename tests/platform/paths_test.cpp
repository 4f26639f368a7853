#include "platform/paths.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fake/fake_paths.h"
#include "platform/linux/paths_linux.h"
#include "support/test_support.h"

using namespace app_lib::platform;
namespace fs = std::filesystem;

namespace {

// What every backend promises, whatever its environment.
void check_contract(const Paths& p) {
  for (const fs::path& dir : {p.home(), p.data_home(), p.state_home(), p.cache_home(), p.config_home()})
    EXPECT_TRUE(dir.is_absolute()) << dir;
  ASSERT_FALSE(p.data_dirs().empty());
  for (const auto& dir : p.data_dirs()) EXPECT_TRUE(dir.is_absolute()) << dir;
  if (auto run = p.runtime_dir()) {
    EXPECT_TRUE(run->is_absolute()) << *run;
  }
  auto exe = p.executable_dir();
  ASSERT_TRUE(exe) << exe.error().to_string();
  EXPECT_TRUE(exe->is_absolute());
  auto res = p.resources_dir();
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, exe->parent_path() / "Resources");
}

// An environment of the test's own; the process's is never touched.
PathSources sources(std::map<std::string, std::string> env, std::string account_home = "/acct") {
  return PathSources{
      .env = [env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      .account_home = [account_home] { return account_home; },
      .executable = []() -> app_lib::Res<fs::path> { return fs::path("/opt/orvo/bin/orvo"); },
      .current_dir = [] { return fs::path("/cwd"); },
  };
}

}  // namespace

TEST(Paths, ContractHoldsForEveryBackend) {
  test_support::TempDir tmp;
  {
    SCOPED_TRACE("linux, this process");
    check_contract(system_paths());
    EXPECT_EQ(*system_paths().executable_dir(), fs::path(ORVO_BINARY_DIR));
  }
  {
    SCOPED_TRACE("linux, empty environment, no account");
    check_contract(LinuxPaths(sources({}, "")));
  }
  {
    SCOPED_TRACE("fake");
    FakePaths fake(tmp.path());
    check_contract(fake);
    EXPECT_EQ(fake.home(), tmp / "home");
  }
}

TEST(LinuxPaths, OneFallbackOrderPerFolder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string account_home;
    fs::path home, data, state, cache, config;
  };
  const Case cases[] = {
      {"XDG values win",
       {{"HOME", "/h"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_STATE_HOME", "/s"},
        {"XDG_CACHE_HOME", "/c"},
        {"XDG_CONFIG_HOME", "/g"}},
       "/acct",
       "/h",
       "/d",
       "/s",
       "/c",
       "/g"},
      {"under HOME", {{"HOME", "/h"}}, "/acct", "/h", "/h/.local/share", "/h/.local/state", "/h/.cache", "/h/.config"},
      {"relative XDG values are ignored",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}, {"XDG_STATE_HOME", ""}, {"XDG_CONFIG_HOME", "./x"}},
       "/acct",
       "/h",
       "/h/.local/share",
       "/h/.local/state",
       "/h/.cache",
       "/h/.config"},
      {"empty HOME: the user database",
       {{"HOME", ""}},
       "/acct",
       "/acct",
       "/acct/.local/share",
       "/acct/.local/state",
       "/acct/.cache",
       "/acct/.config"},
      {"no HOME, no account: the current folder",
       {},
       "",
       "/cwd",
       "/cwd/.local/share",
       "/cwd/.local/state",
       "/cwd/.cache",
       "/cwd/.config"},
      {"relative HOME taken from the current folder",
       {{"HOME", "me"}},
       "/acct",
       "/cwd/me",
       "/cwd/me/.local/share",
       "/cwd/me/.local/state",
       "/cwd/me/.cache",
       "/cwd/me/.config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxPaths p(sources(c.env, c.account_home));
    EXPECT_EQ(p.home(), c.home);
    EXPECT_EQ(p.data_home(), c.data);
    EXPECT_EQ(p.state_home(), c.state);
    EXPECT_EQ(p.cache_home(), c.cache);
    EXPECT_EQ(p.config_home(), c.config);
  }
}

TEST(LinuxPaths, SharedDataRuntimeAndProgramFolders) {
  using V = std::vector<fs::path>;
  const V defaults{"/usr/local/share", "/usr/share"};
  EXPECT_EQ(LinuxPaths(sources({})).data_dirs(), defaults);
  EXPECT_EQ(LinuxPaths(sources({{"XDG_DATA_DIRS", ""}})).data_dirs(), defaults);
  EXPECT_EQ(LinuxPaths(sources({{"XDG_DATA_DIRS", "rel:also/rel"}})).data_dirs(), defaults);
  EXPECT_EQ(LinuxPaths(sources({{"XDG_DATA_DIRS", "/a::rel:/b"}})).data_dirs(), (V{"/a", "/b"}));

  EXPECT_EQ(LinuxPaths(sources({})).runtime_dir(), std::nullopt);
  EXPECT_EQ(LinuxPaths(sources({{"XDG_RUNTIME_DIR", "run"}})).runtime_dir(), std::nullopt);
  EXPECT_EQ(LinuxPaths(sources({{"XDG_RUNTIME_DIR", "/run/u"}})).runtime_dir(), fs::path("/run/u"));

  LinuxPaths p(sources({}));
  EXPECT_EQ(*p.executable_dir(), fs::path("/opt/orvo/bin"));
  EXPECT_EQ(*p.resources_dir(), fs::path("/opt/orvo/Resources"));

  auto broken = sources({});
  broken.executable = []() -> app_lib::Res<fs::path> { return app_lib::unexpected(app_lib::Error("gone")); };
  EXPECT_FALSE(LinuxPaths(broken).executable_dir());
  EXPECT_FALSE(LinuxPaths(broken).resources_dir());
}
