// The real page bridge under the test session's X display: a page served from a packed asset
// table calls commands through the dispatcher, streams over a channel, hears an event, and is
// refused shell operations outside the allow-list.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/assets.h"
#include "app/commands.h"
#include "app/invoke_handler.h"
#include "app/page_bridge_setup.h"
#include "asset_pack.h"
#include "base/logging.h"
#include "platform/linux/page_bridge_webkit.h"
#include "support/test_support.h"

namespace app_lib {
namespace {

const char* kPage = R"(<!doctype html><html><head><title>start</title>
<script>document.title = 'inline ran';</script>
<script src="/assets/test-Ab12.js"></script></head><body><a id="out" href="https://example.invalid/">out</a></body></html>)";

const char* kScript = R"(
const O = window.__ORVO__;
const report = (t) => O.invoke('test_report', { text: String(t) });
const injected = document.createElement('script');
injected.textContent = "document.title = 'injected'";
document.head.appendChild(injected);
(async () => {
  try {
    await report('title ' + document.title);
    const s = await O.invoke('get_status');
    await report('status running=' + s.running + ' label=' + O.windowLabel);
    const ch = new O.Channel();
    const got = [];
    ch.onmessage = (m) => got.push(m);
    const r = await O.invoke('test_stream', { channel: ch, count: 5 });
    await report('stream ' + got.join(',') + ' then ' + r);
    try { await O.invoke('set_interval', { seconds: -1 }); } catch (e) { await report('decode: ' + e); }
    try { await O.invoke('no_such_command'); } catch (e) { await report('unknown: ' + e); }
    try { await O.shell.window.show(); await report('show allowed'); } catch (e) { await report('show: ' + e); }
    const size = await O.shell.window.outerSize();
    await report('size ' + (size.width > 0));
    await O.listen('ping', (p) => report('event ' + JSON.stringify(p)));
    await report('listening');
  } catch (e) {
    await report('error ' + e);
  }
})();
)";

class PageBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    display = test_support::lock_display();
    if (!display) GTEST_SKIP() << "no X display";
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK cannot open the display";
  }

  void pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool has_report(const std::string& text) {
    std::lock_guard lk(mu);
    return std::find(reports.begin(), reports.end(), text) != reports.end();
  }

  // Serves `script` as the page of a "notice" window, with the commands of `registry` and
  // "test_report" (kept in `reports`) and "test_stream", and runs `body` once the page loads.
  void with_page(const char* script, const std::function<void(platform::WebKitPageBridge&, WebKitWebView*)>& body,
                 CommandRegistry registry = make_command_registry()) {
    auto packed = embed_assets::pack({{"/index.html", kPage}, {"/assets/test-Ab12.js", script}}, false);
    embed_assets::TableView tv;
    embed_assets::view(packed, tv);
    assets::AssetTable table(tv.data);

    registry.add(
        {"test_report", ipc::Runs::Async},
        [&](const CommandContext&, std::string text) -> Res<void> {
          std::lock_guard lk(mu);
          reports.push_back(std::move(text));
          return {};
        },
        ipc::param<std::string>("text"));
    registry.add(
        {"test_stream", ipc::Runs::Stream},
        [](const CommandContext&, ipc::ChannelSender ch, std::uint32_t n) -> Res<std::string> {
          for (std::uint32_t i = 0; i < n; ++i) ch.send(i);
          return std::string("done");
        },
        ipc::param<ipc::ChannelSender>("channel"), ipc::param<std::uint32_t>("count"));
    SharedWorkerConfig worker;
    SharedState state;
    state.worker_config = &worker;
    CommandApp app;
    runtime::Runtime rt;
    InvokeHandler handler(registry, state, app, rt);

    platform::WebKitBridgeConfig cfg = bridge_config(table, handler);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    {
      platform::WebKitPageBridge bridge(context, cfg);
      WebKitWebView* view = platform::WebKitPageBridge::new_view(context, nullptr, nullptr);
      GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
      bridge.attach(view, "notice");
      gtk_widget_show_all(window);
      webkit_web_view_load_uri(view, platform::WebKitPageBridge::page_url("").c_str());
      body(bridge, view);
      gtk_widget_destroy(window);
      pump_until([] { return true; });
    }
    g_object_unref(context);
  }
  std::vector<std::string> got() {
    std::lock_guard lk(mu);
    return reports;
  }

  std::optional<test_support::DisplayLock> display;
  std::mutex mu;
  std::vector<std::string> reports;
};

TEST_F(PageBridge, APageCallsCommandsHearsEventsAndIsHeldToTheAllowList) {
  log::Capture logs;
  with_page(kScript, [&](platform::WebKitPageBridge& bridge, WebKitWebView* view) {
    EXPECT_NE(bridge.content_security_policy().find("object-src 'none'"), std::string::npos);
    pump_until([&] { return has_report("listening") || has_report("error"); });
    // Each event's report is its own command and may overtake another's: one event at a time.
    bridge.emit("notice", "ping", R"({"n":1})");
    bridge.emit("main", "ping", R"({"n":2})");  // another window's event never reaches this page
    pump_until([&] { return has_report(R"(event {"n":1})"); });
    bridge.emit("", "ping", R"({"n":3})");
    pump_until([&] { return has_report(R"(event {"n":3})"); });

    const std::vector<std::string> expected = {
        "title inline ran",  // the page's own inline script ran; the injected one was refused
        "status running=false label=notice",
        "stream 0,1,2,3,4 then done",
        "decode: invalid args `seconds` for command `set_interval`: invalid value: integer `-1`, expected u64",
        "unknown: command no_such_command not found",
        "show: Command window|show not allowed by ACL",
        "size true",
        "listening",
        R"(event {"n":1})",
        R"(event {"n":3})",
    };
    EXPECT_EQ(got(), expected);

    // Leaving the application's scheme is refused; the page stays.
    webkit_web_view_evaluate_javascript(view, "document.getElementById('out').click()", -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    pump_until([&] { return logs.contains(log::Level::warn, "navigation blocked: https://example.invalid/"); });
    EXPECT_TRUE(logs.contains(log::Level::warn, "navigation blocked: https://example.invalid/"));
    EXPECT_TRUE(std::string_view(webkit_web_view_get_uri(view)).starts_with("orvo://app/"));
  });
}

// A page listens to its events one by one as it mounts: an event sent after it listened to one
// name but before it listened to this one still reaches it (a window's first show sends its
// event while the page mounts).
const char* kMountingScript = R"(
const O = window.__ORVO__;
const report = (t) => O.invoke('test_report', { text: String(t) });
(async () => {
  await O.listen('theme', () => {});
  await O.invoke('test_gate');
  await O.listen('recapture', (p) => report('recapture ' + JSON.stringify(p)));
  await report('listening');
})();
)";

TEST_F(PageBridge, AnEventSentWhileThePageMountsReachesItsLaterListener) {
  std::promise<void> entered, open;
  std::shared_future<void> opened = open.get_future().share();
  auto in_gate = entered.get_future();
  CommandRegistry registry = make_command_registry();
  registry.add({"test_gate", ipc::Runs::Async}, [&](const CommandContext&) -> Res<void> {
    entered.set_value();
    opened.wait();
    return {};
  });
  with_page(
      kMountingScript,
      [&](platform::WebKitPageBridge& bridge, WebKitWebView*) {
        pump_until([&] { return in_gate.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        bridge.emit("notice", "recapture", "null");
        open.set_value();
        pump_until([&] { return has_report("listening"); }, std::chrono::seconds(20));
        pump_until([&] { return has_report("recapture null"); }, std::chrono::seconds(5));
        auto r = got();
        EXPECT_NE(std::find(r.begin(), r.end(), "recapture null"), r.end())
            << "the event sent while it mounted was lost";
      },
      std::move(registry));
}

}  // namespace
}  // namespace app_lib
