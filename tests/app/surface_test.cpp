// The surface as the user meets it under the test desktop (Xvfb and openbox): its shortcut lays it
// over the whole monitor on every workspace and, with nothing pinned yet, says it is on; the
// pointer over a pin makes the page hover and a
// click there opens the pin while a click elsewhere reaches the application below, the tray item
// takes it away; a captured name the wiki knows becomes a pin on the page with the voice note that
// mentions it; and with the surface switched on over a terminal, the terminal's text still reaches
// the record and the surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "app/loops.h"
#include "app/page_host.h"
#include "app/tray.h"
#include "app/window_actions.h"
#include "capture/worker.h"
#include "platform/global_shortcuts.h"
#include "platform/process.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/ner_archive.h"
#include "support/real_app.h"
#include "support/test_support.h"
#include "voice_notes/store.h"

// Xlib's macros last, after every C++ header.
#include "support/x_click_target.h"

using namespace app_lib;
using test_support::RealApp;
using test_support::ScopedEnv;
namespace fs = std::filesystem;

namespace {

using test_support::shell_output;

// The X id of the surface's window while it is mapped; empty otherwise.
std::string surface_xid() {
  std::string id = shell_output("xdotool search --onlyvisible --name '^Surface$' | head -1");
  if (!id.empty()) id.pop_back();
  return id;
}

// On every workspace: openbox keeps the desktop "all" rather than the sticky state.
bool sticky(const std::string& xid) {
  const std::string props = shell_output("xprop -id " + xid + " _NET_WM_STATE _NET_WM_DESKTOP");
  return props.find("_NET_WM_STATE_STICKY") != std::string::npos ||
         props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos;
}

// The app's own supervised loops of these names, on its runtime; the capture's through `capture_ws`.
void start_loops(const RealApp& real, std::initializer_list<std::string_view> names,
                 std::shared_ptr<platform::WindowSystem> capture_ws = nullptr) {
  std::vector<LoopSpec> chosen;
  for (auto& l : make_loops(real.app(), std::move(capture_ws)))
    if (std::find(names.begin(), names.end(), l.name) != names.end()) chosen.push_back(std::move(l));
  ASSERT_EQ(chosen.size(), names.size());
  start_supervised_loops(real.app(), std::move(chosen));
}

// The tests' entity model in place (it finds the first word and a two-word name at the sixth) and
// the wiki's page for "Harbor Lane".
void place_model_and_entity(const fs::path& data, const sqlite::KeySource& keys) {
  const fs::path model = data / ".ner_cache" / "gliner-v1";
  fs::create_directories(model);
  for (const char* f : {"models_quantized.onnx", "tokenizer.json"})
    fs::copy_file(test_support::ner_model_dir() / f, model / f);
  auto c = analytics_db::open_db(data, keys);
  ASSERT_TRUE(c) << c.error().to_string();
  analytics_db::EntityRow e;
  e.canonical_name = "Harbor Lane";
  e.entity_type = "project";
  e.sources_count = 2;
  e.definition = "The harbour redesign.";
  ASSERT_TRUE(analytics_db::upsert_entity(*c, e));
}

// The names the surface page shows as pins, joined by "|".
std::string pin_names(RealApp& real) {
  return real
      .eval("surface",
            "Array.from(document.querySelectorAll('.pin .pin-name')).map((e) => e.textContent)"
            ".join('|')")
      .value_or("");
}

TEST(SurfaceRoute, ShortcutOverTheMonitorHoverAndClickOnAPinTrayItemOff) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  db_test::FakeKeys keys;
  RealApp::Options options;
  options.shortcuts = true;
  RealApp real(tmp / "data", keys.source(), options);
  start_loops(real, {"surface_cursor"});
  test_support::XClickTarget below(0, 0, 1920, 1080);
  ASSERT_TRUE(below.open());
  ASSERT_TRUE(RealApp::wait_until([&] { return below.viewable(); }, std::chrono::seconds(5)));
  (void)shell_output("xdotool mousemove 20 1060");

  ASSERT_TRUE(test_support::press_accelerator(real.app()->state->hotkeys->get().surface));
  std::string xid;
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        xid = surface_xid();
        if (xid.empty()) return false;
        const std::string info = shell_output("xwininfo -id " + xid);
        return info.find("Width: 1920") != std::string::npos && info.find("Height: 1080") != std::string::npos &&
               info.find("Absolute upper-left X:  0") != std::string::npos &&
               info.find("Absolute upper-left Y:  0") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << shell_output("xwininfo -id " + xid);
  EXPECT_TRUE(RealApp::wait_until([&] { return sticky(xid); }, std::chrono::seconds(5)))
      << shell_output("xprop -id " + xid + " _NET_WM_STATE _NET_WM_DESKTOP");
  EXPECT_TRUE(real.app()->state->surface->get().settings.enabled);
  EXPECT_TRUE(real.app()->state->worker_config->snapshot().surface_enabled);

  // Nothing pinned yet: the surface says it is on, in an area that reaches the core (so the
  // window cut to those areas shows it).
  ASSERT_TRUE(RealApp::wait_until([&] { return real.loaded("surface"); }));
  const std::string note = "String(!!document.querySelector('[data-testid=surface-empty]'))";
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        return real.eval("surface", note) == "true" && !real.app()->state->surface->get().interactive_rects.empty();
      },
      std::chrono::seconds(20)))
      << "the surface came on without a word";
  EXPECT_TRUE(real.snapshot("surface", test_support::screenshot_dir("surface") / "no-pins-yet.png"));

  // A known name arrives as a pin in the note's place; its area reaches the core.
  ASSERT_TRUE(real.eval("surface",
                        "window.__hovers = []; window.__ORVO__.listen('surface_cursor_hover',"
                        " (p) => window.__hovers.push(String(p && p.hovered))); 'ok'") == "ok");
  real.pages().emit(
      "surface", "pin_entity",
      R"({"text":"Harbor Lane","class":"project","match":{"found":true,"canonical_name":"Harbor Lane"}})");
  // The core's one area must be the pin's, where it came to rest: until the page's next report it
  // still holds the note's, and the pin slides in.
  const std::string pin_at =
      "(() => { const p = document.querySelector('.pin');"
      " if (!p || document.getAnimations().length) return '';"
      " const r = p.getBoundingClientRect();"
      " return [r.x, r.y, r.width, r.height].map(Math.round).join(','); })()";
  surface::interactive::Rect pin{};
  ASSERT_TRUE(RealApp::wait_until([&] {
    auto rects = real.app()->state->surface->get().interactive_rects;
    if (rects.size() != 1 || real.eval("surface", note) != "false") return false;
    const auto& r = rects.front();
    std::string want;
    for (double v : {r.x, r.y, r.width, r.height}) want += (want.empty() ? "" : ",") + std::to_string(std::lround(v));
    if (real.eval("surface", pin_at) != want) return false;
    pin = r;
    return true;
  }));
  const int cx = int(pin.x + pin.width / 2), cy = int(pin.y + pin.height / 2);
  auto last_hover = [&] { return real.eval("surface", "String(window.__hovers.at(-1))").value_or(""); };

  // Over the pin the page hovers and takes the click; away from it, it does not hover.
  (void)shell_output("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy));
  EXPECT_TRUE(RealApp::wait_until([&] { return last_hover() == "true"; }, std::chrono::seconds(10)));
  (void)shell_output("xdotool click 1");
  EXPECT_TRUE(
      RealApp::wait_until([&] { return real.eval("surface", "String(!!document.querySelector('.card'))") == "true"; },
                          std::chrono::seconds(10)));
  (void)shell_output("xdotool mousemove 20 1060");
  EXPECT_TRUE(RealApp::wait_until([&] { return last_hover() == "false"; }, std::chrono::seconds(10)));
  EXPECT_EQ(below.clicks(), 0);
  (void)shell_output("xdotool click 1");
  EXPECT_TRUE(RealApp::wait_until([&] { return below.clicks() == 1; }, std::chrono::seconds(10)));

  // The tray item turns it off: hidden, the areas forgotten.
  on_tray_menu_event(real.app(), "surface_toggle");
  EXPECT_TRUE(RealApp::wait_until([&] { return !real.app()->state->surface->get().settings.enabled; }));
  EXPECT_TRUE(RealApp::wait_until([&] { return surface_xid().empty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(real.app()->state->surface->get().interactive_rects.empty());
  EXPECT_FALSE(real.app()->state->worker_config->snapshot().surface_enabled);
}

TEST(SurfaceRoute, ACapturedNameTheWikiKnowsBecomesAPinWithItsVoiceNote) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  db_test::FakeKeys keys;
  const fs::path data = tmp / "data";
  place_model_and_entity(data, keys.source());
  {
    auto c = analytics_db::open_db(data, keys.source());
    ASSERT_TRUE(c) << c.error().to_string();
    namespace store = audio_notes::store;
    store::NewAudioNote n;
    n.content_hash = "h1";
    n.captured_at = 1'767'225'600;
    auto id = store::insert_note(*c, n);
    ASSERT_TRUE(id);
    ASSERT_TRUE(
        store::save_transcript(*c, *id, "about the harbor lane plans", 1000, store::ProcessStatus::Transcribed));
    ASSERT_TRUE(store::apply_sense(*c, *id, "Harbor walk", "gist", R"([{"name":"Harbor Lane"}])", "[]", std::nullopt));
  }
  RealApp real(data, keys.source());
  start_loops(real, {"surface"});
  handle_global_shortcut(real.app(), "surface", platform::ShortcutState::Pressed);
  ASSERT_TRUE(RealApp::wait_until([&] { return real.app()->state->surface->get().settings.enabled; }));

  // What the capture worker hands over for a frame showing the name.
  ASSERT_TRUE(real.app()->state->surface_tx);
  ASSERT_TRUE(real.app()->state->surface_tx->try_send(
      {"Editor", "plan.md", "notes on the plan today Harbor Lane", 1'767'229'200}));
  ASSERT_TRUE(RealApp::wait_until([&] { return pin_names(real) == "Harbor Lane"; }));
  ASSERT_TRUE(real.eval("surface", "document.querySelector('.pin').click(); 'clicked'") == "clicked");
  auto card = [&] { return real.eval("surface", "document.querySelector('.card')?.textContent ?? ''").value_or(""); };
  EXPECT_TRUE(RealApp::wait_until([&] { return card().find("Voice note: Harbor walk") != std::string::npos; },
                                  std::chrono::seconds(10)))
      << card();
}

TEST(SurfaceRoute, CaptureOverATerminalKeepsItsTextWithTheSurfaceOn) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  if (!fs::exists("/usr/bin/xterm")) GTEST_SKIP() << "needs xterm";
  test_support::TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  db_test::FakeKeys keys;
  const fs::path data = tmp / "data";
  place_model_and_entity(data, keys.source());
  RealApp::Options options;
  options.shortcuts = true;
  RealApp real(data, keys.source(), options);
  const fs::path tool = fs::path(ORVO_BINARY_DIR) / "tools" / "ocrtool" / "ocrtool";
  real.app()->state->ocrtool_path->path = tool;
  real.app()->state->worker_config->update([&](WorkerConfig& c) {
    c.recording = true;
    c.interval_secs = 1;
    c.ocrtool_path = tool;
  });

  // A terminal showing a line, and a second one once `more` exists.
  const fs::path more = tmp / "more";
  auto launcher = platform::posix_process_launcher();
  const std::string script = "printf 'notes on the plan today Harbor Lane\\n'; while [ ! -e " + more.string() +
                             " ]; do sleep 0.2; done; printf 'pelican quokka walrus\\n'; exec sleep 600";
  auto term = launcher->spawn({{"/usr/bin/xterm", "-geometry", "80x12+120+120", "-fa", "DejaVu Sans Mono", "-fs", "16",
                                "-T", "notes", "-e", "/bin/sh", "-c", script},
                               std::chrono::minutes(5)});
  ASSERT_TRUE(term);
  auto keep_in_front = [] {
    (void)shell_output("xdotool search --class XTerm | head -1 | xargs -r xdotool windowactivate");
  };
  start_loops(real, {"worker", "surface", "surface_cursor"}, platform::open_x11_window_system());

  const std::string today = worker::format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
  auto terminal_text = [&] {
    std::vector<std::string> texts;
    auto conn = records_db::open_db(data, keys.source());
    if (!conn) return texts;
    auto k = records_db::load_records_for_date(*conn, today, true);
    if (!k) return texts;
    for (auto& r : *k)
      if (r.app == "XTerm") texts.push_back(r.ocr_text);
    return texts;
  };
  auto recorded = [&](const char* word) {
    return RealApp::wait_until(
        [&] {
          keep_in_front();
          for (auto& t : terminal_text())
            if (t.find(word) != std::string::npos) return true;
          return false;
        },
        std::chrono::seconds(60));
  };
  ASSERT_TRUE(recorded("Harbor")) << "the terminal was never recorded with the surface off";

  // The surface's own key press while capture runs: the window is laid over the whole monitor.
  ASSERT_TRUE(test_support::press_accelerator(real.app()->state->hotkeys->get().surface));
  ASSERT_TRUE(RealApp::wait_until([&] { return !surface_xid().empty(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(real.app()->state->worker_config->snapshot().surface_enabled);
  const size_t before = terminal_text().size();
  test_support::write_file(more, "");
  EXPECT_TRUE(recorded("pelican")) << "nothing of the terminal's new line reached the record";
  const auto texts = terminal_text();
  for (size_t i = before; i < texts.size(); ++i)
    EXPECT_NE(texts[i].find("Harbor"), std::string::npos) << "a record lost the text under the surface: " << texts[i];
  // The text reached the surface too: the name the wiki knows is pinned.
  EXPECT_TRUE(RealApp::wait_until([&] { return pin_names(real) == "Harbor Lane"; }, std::chrono::seconds(60)))
      << pin_names(real);
}

}  // namespace
