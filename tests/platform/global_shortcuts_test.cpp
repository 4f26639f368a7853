// The accelerator syntax, and X key grabs checked against a second client holding the key.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fake/fake_shortcuts.h"
#include "platform/global_shortcuts.h"
#include "platform/ui_loop.h"
#include "support/test_support.h"

using namespace app_lib::platform;
using namespace std::chrono_literals;

TEST(Accelerator, Parses) {
  struct Case {
    const char* text;
    std::uint32_t mods;
    const char* key;
  };
  const Case ok[] = {
      {"CmdOrCtrl+Shift+N", kCtrl | kShift, "N"},
      {"Ctrl+Shift+Space", kCtrl | kShift, "space"},
      {"CommandOrControl+Alt+p", kCtrl | kAlt, "P"},
      {"Super+F12", kSuper, "F12"},
      {"Option+Up", kAlt, "Up"},
      {"Ctrl++", kCtrl, "plus"},
      {"shift+/", kShift, "slash"},
      {"F5", 0, "F5"},
      // What the settings page records: modifiers in its order, named keys.
      {"Cmd+Ctrl+Alt+Shift+Minus", kSuper | kCtrl | kAlt | kShift, "minus"},
      {"Ctrl+Shift+Plus", kCtrl | kShift, "plus"},
      {"Alt+Enter", kAlt, "Return"},
  };
  for (auto& c : ok) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->modifiers, c.mods) << c.text;
    EXPECT_EQ(a->key, c.key) << c.text;
  }
  for (const char* bad : {"", "Ctrl+Shift", "Ctrl+", "Ctrl+A+B", "Ctrl+Banana", "A+Ctrl", "Ctrl++Shift", "F25"})
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
}

namespace {

// A UI thread of our own for the real backend's handlers.
struct ThreadLoop : UiLoop {
  std::mutex mu;
  std::vector<std::function<void()>> q;
  void post(std::function<void()> fn) override {
    std::lock_guard lk(mu);
    q.push_back(std::move(fn));
  }
  bool on_ui_thread() const override { return false; }
  void drain() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lk(mu);
      now.swap(q);
    }
    for (auto& f : now) f();
  }
};

// The same behaviour from every backend: parse errors, duplicate and unknown texts.
void contract(GlobalShortcuts& s) {
  EXPECT_FALSE(s.register_shortcut("Ctrl+Shift", [](ShortcutState) {}));
  ASSERT_TRUE(s.register_shortcut("Ctrl+Alt+Shift+F7", [](ShortcutState) {}));
  EXPECT_TRUE(s.is_registered("Ctrl+Alt+Shift+F7"));
  EXPECT_FALSE(s.register_shortcut("Ctrl+Alt+Shift+F7", [](ShortcutState) {}));
  EXPECT_TRUE(s.unregister("Ctrl+Alt+Shift+F7"));
  EXPECT_FALSE(s.is_registered("Ctrl+Alt+Shift+F7"));
  EXPECT_FALSE(s.unregister("Ctrl+Alt+Shift+F7"));
}

}  // namespace

TEST(GlobalShortcuts, ContractFake) {
  fake::FakeShortcuts s;
  contract(s);
}

TEST(GlobalShortcuts, ContractX11PressesAndTakenKeys) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto ui = std::make_shared<ThreadLoop>();
  auto s = make_x11_global_shortcuts(ui);
  contract(*s);

  std::atomic<int> pressed{0}, released{0};
  ASSERT_TRUE(s->register_shortcut("CmdOrCtrl+Shift+F8",
                                   [&](ShortcutState st) { (st == ShortcutState::Pressed ? pressed : released)++; }));
  ASSERT_EQ(std::system("xdotool key ctrl+shift+F8"), 0);
  for (int i = 0; i < 3000 && released.load() == 0; ++i) {  // up to 30 s on a loaded machine
    ui->drain();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pressed.load(), 1);
  EXPECT_EQ(released.load(), 1);

  // Another client already holds the key: refused with a reason, nothing left grabbed.
  auto other = make_x11_global_shortcuts(ui);
  auto r = other->register_shortcut("Ctrl+Shift+F8", [](ShortcutState) {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("already taken"), std::string::npos) << r.error();
  EXPECT_FALSE(other->is_registered("Ctrl+Shift+F8"));
  ASSERT_TRUE(s->unregister("CmdOrCtrl+Shift+F8"));
  EXPECT_TRUE(other->register_shortcut("Ctrl+Shift+F8", [](ShortcutState) {}));
}
