#include <gtest/gtest.h>

#include "capture/active_window.h"
#include "apps/desktop_entries.h"
#include "platform/fake/window_system_fake.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::active_window;
using platform::FakeWindowSystem;

TEST(SanitizeAppName, Table) {
  std::pair<const char*, const char*> cases[] = {
      {"Firefox", "Firefox"}, {"  {\"Files\", \"Terminal\"}  ", "Files"}, {"{\"\"}", "Unknown"},
      {"", "Unknown"},        {"\xC2\xA0 Code \xE2\x80\x83", "Code"},
  };
  for (auto& [raw, want] : cases) EXPECT_EQ(sanitize_app_name(raw), want) << raw;
}

TEST(ParsePid, Table) {
  EXPECT_EQ(parse_pid("+123"), 123u);
  EXPECT_EQ(parse_pid(" 4294967295\n"), 4294967295u);
  for (const char* bad : {"-1", "12a", "4294967296", "", "+", "-", "++1"})
    EXPECT_EQ(parse_pid(bad), std::nullopt) << bad;
}

TEST(ReadFrontmostApp, ChecksEachProbe) {
  FakeWindowSystem ws;
  ws.windows.push_back({{}, "x", std::nullopt});
  ws.windows[0].info.id = 5;
  ws.windows[0].info.title = "  Inbox — Mail \n";
  auto app = read_frontmost_app(ws, {"thunderbird", "Thunderbird", "+42", 5});
  ASSERT_TRUE(app.app_id);
  EXPECT_EQ(*app.app_id, (AppIdentifier{AppIdentifier::Kind::WmClass, "thunderbird"}));
  EXPECT_EQ(app.name, "Thunderbird");
  EXPECT_EQ(app.pid, 42u);
  EXPECT_EQ(app.window_title, "Inbox — Mail");

  app = read_frontmost_app(ws, {"a,b", std::nullopt, "-1", std::nullopt});
  EXPECT_FALSE(app.app_id);
  EXPECT_EQ(app.name, "Unknown");
  EXPECT_FALSE(app.pid);
  EXPECT_EQ(app.window_title, "");
}

class DesktopEntriesTest : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  std::filesystem::path home = tmp / "home-share", sys = tmp / "sys-share";
  void entry(const std::filesystem::path& share, const std::string& rel, const std::string& body) {
    auto p = share / "applications" / rel;
    std::filesystem::create_directories(p.parent_path());
    test_support::write_file(p, body);
  }
  void SetUp() override {
    entry(sys, "firefox-esr.desktop",
          "[Desktop Entry]\nType=Application\nName=Firefox ESR\nName[de]=Feuerfuchs\nGenericName=Web Browser\n"
          "StartupWMClass=Firefox-esr\nIcon=firefox-esr\nExec=/usr/lib/firefox-esr/firefox-esr %u\n"
          "[Desktop Action new]\nName=New Window\n");
    entry(sys, "org.gnome.Nautilus.desktop", "[Desktop Entry]\nType=Application\nName=Files\nExec=nautilus\n");
    entry(sys, "kde/okular.desktop", "[Desktop Entry]\nType=Application\nName=Okular\nExec=okular %U\n");
    entry(sys, "hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\n");
    entry(sys, "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\n");
    // The user's copy of an entry hides the system one.
    entry(sys, "gedit.desktop", "[Desktop Entry]\nType=Application\nName=Text Editor\n");
    entry(home, "gedit.desktop", "[Desktop Entry]\nType=Application\nName=My Gedit\nHidden=true\n");
    auto icon = sys / "icons" / "hicolor" / "48x48" / "apps" / "firefox-esr.png";
    std::filesystem::create_directories(icon.parent_path());
    test_support::write_file(icon, std::string("\x89PNG\r\n\x1a\nabc", 11));
  }
};

TEST_F(DesktopEntriesTest, ScanMatchAndIcon) {
  auto entries = desktop_entries::scan({home / "applications", sys / "applications"});
  std::vector<std::string> ids;
  for (auto& e : entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"firefox-esr.desktop", "kde-okular.desktop", "org.gnome.Nautilus.desktop"}));
  EXPECT_EQ(entries[0].name, "Firefox ESR");
  EXPECT_EQ(entries[0].generic_name, "Web Browser");

  struct Case {
    const char* cls;
    const char* id;
  };
  for (auto c : {Case{"Firefox-esr", "firefox-esr.desktop"}, Case{"firefox-ESR", "firefox-esr.desktop"},
                 Case{"org.gnome.Nautilus", "org.gnome.Nautilus.desktop"}, Case{"okular", "kde-okular.desktop"},
                 Case{"xterm", nullptr}}) {
    auto* e = desktop_entries::match_wm_class(entries, c.cls);
    if (!c.id) {
      EXPECT_EQ(e, nullptr) << c.cls;
    } else {
      ASSERT_NE(e, nullptr) << c.cls;
      EXPECT_EQ(e->id, c.id);
    }
  }
  EXPECT_EQ(desktop_entries::wm_class_of(entries[2]), "org.gnome.Nautilus");

  auto url = desktop_entries::icon_data_url("firefox-esr", {home, sys});
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "data:image/png;base64,iVBORw0KGgphYmM=");
  EXPECT_FALSE(desktop_entries::icon_data_url("nautilus", {home, sys}));
}

TEST_F(DesktopEntriesTest, ResolverNamesActivationAndPreviousApp) {
  AppNames names;
  names.set_entries(desktop_entries::scan({home / "applications", sys / "applications"}));
  auto r = names.resolve("firefox-esr");
  EXPECT_EQ(r.id, "Firefox-esr");  // the entry's class, as the installed list reports it
  EXPECT_EQ(r.name, "Firefox ESR");
  r = names.resolve("XTerm");
  EXPECT_EQ(r.id, "XTerm");
  EXPECT_EQ(r.name, "XTerm");

  FakeWindowSystem ws;
  auto add = [&](platform::WindowId id, const char* cls, int32_t z) {
    FakeWindowSystem::Window w;
    w.info.id = id;
    w.info.app_name = cls;
    w.info.z = z;
    w.wm_class = cls;
    w.info.pid = 100 + uint32_t(id);
    ws.windows.push_back(w);
  };
  add(1, "Firefox-esr", 1);
  add(2, "Firefox-esr", 3);
  add(3, "orvo", 2);
  activate_app(ws, names, "");
  EXPECT_TRUE(ws.activated.empty());
  activate_app(ws, names, "Firefox ESR");
  EXPECT_EQ(ws.activated, std::vector<platform::WindowId>{2});

  auto app = probe_frontmost_app(ws, names);
  EXPECT_EQ(app.name, "Firefox ESR");
  EXPECT_EQ(app.pid, 102u);

  PreviousFrontmost slot;
  remember_frontmost_app(ws, names, "orvo", slot);
  EXPECT_EQ(slot.name, "Firefox ESR");
  ws.active = 3;
  remember_frontmost_app(ws, names, "orvo", slot);  // ourselves in front: kept
  EXPECT_EQ(slot.name, "Firefox ESR");
  ws.active.reset();
  remember_frontmost_app(ws, names, "orvo", slot);
  EXPECT_EQ(slot.name, "Firefox ESR");
}
