// A page that goes away while one of its commands runs: the answer is for that page only. A page
// loaded in its place numbers its calls from 1 again, so the late answer must not settle the new
// page's call of the same number; a move within the page (its address fragment) keeps the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/linux/page_bridge_webkit.h"
#include "support/gtk_thread.h"
#include "support/test_support.h"

namespace page_reload_test {

using namespace app_lib;
using namespace std::chrono_literals;

namespace {

const char* kPage = R"(<!doctype html><html><head><script src="/t.js"></script></head><body></body></html>)";

// Each load first asks for "slow" (call number 1 on every page), then tells the test.
const char* kScript = R"(
const O = window.__ORVO__;
const report = (t) => O.invoke('report', new TextEncoder().encode(String(t)));
const name = location.search.slice(1);
const slow = O.invoke('slow');
slow.then((v) => report(name + ' got ' + v));
if (name === 'hash') location.hash = '#moved';
report(name + ' asked');
)";

using test_support::eventually;

TEST(PageReload, ALateAnswerReachesOnlyThePageThatAsked) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto& gtk = test_support::gtk_thread();
  std::mutex mu;
  std::vector<std::string> reports;
  std::vector<std::shared_ptr<platform::CallResponder>> slow;
  auto got = [&] {
    std::lock_guard lk(mu);
    return reports;
  };
  auto has = [&](const std::string& r) {
    auto all = got();
    return std::find(all.begin(), all.end(), r) != all.end();
  };
  auto waiting = [&] {
    std::lock_guard lk(mu);
    return slow.size();
  };

  platform::WebKitBridgeConfig cfg;
  cfg.assets = [](const std::string& path, platform::PageAsset& out, std::string&) {
    out = path == "/t.js" ? platform::PageAsset{kScript, "text/javascript"} : platform::PageAsset{kPage, "text/html"};
    return true;
  };
  cfg.on_call = [&](platform::PageCall call, std::shared_ptr<platform::CallResponder> responder) {
    std::lock_guard lk(mu);
    if (call.command == "slow") {
      slow.push_back(std::move(responder));
      return true;
    }
    if (call.command != "report") return false;
    reports.emplace_back(call.payload_bytes.begin(), call.payload_bytes.end());
    responder->resolve("null");
    return true;
  };
  cfg.access = [](const std::string&, const std::string&, bool) { return std::optional<std::string>(); };

  struct Ui {
    WebKitWebContext* context = nullptr;
    std::unique_ptr<platform::WebKitPageBridge> bridge;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  } ui;
  auto load = [&](const char* name) {
    gtk.ui->call([&] {
      webkit_web_view_load_uri(ui.view, (platform::WebKitPageBridge::page_url("") + "?" + name).c_str());
      return 0;
    });
  };
  gtk.ui->call([&] {
    ui.context = webkit_web_context_new_ephemeral();
    ui.bridge = std::make_unique<platform::WebKitPageBridge>(ui.context, cfg);
    ui.view = platform::WebKitPageBridge::new_view(ui.context, nullptr, nullptr);
    ui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(ui.window), GTK_WIDGET(ui.view));
    ui.bridge->attach(ui.view, "main");
    gtk_widget_show_all(ui.window);
    return 0;
  });

  // Moving within the page keeps it: the answer arrives.
  load("hash");
  ASSERT_TRUE(eventually([&] { return has("hash asked") && waiting() == 1; })) << ::testing::PrintToString(got());
  slow[0]->resolve(R"("a")");
  ASSERT_TRUE(eventually([&] { return has("hash got a"); })) << ::testing::PrintToString(got());

  // A page replaced while its call runs: its late answer is dropped, the new page gets its own.
  load("old");
  ASSERT_TRUE(eventually([&] { return has("old asked") && waiting() == 2; }));
  load("new");
  ASSERT_TRUE(eventually([&] { return has("new asked") && waiting() == 3; }));
  slow[1]->resolve(R"("old")");
  slow[2]->resolve(R"("new")");
  ASSERT_TRUE(eventually([&] { return has("new got new") || has("new got old"); })) << ::testing::PrintToString(got());
  EXPECT_TRUE(has("new got new")) << ::testing::PrintToString(got());
  EXPECT_FALSE(has("new got old"));
  EXPECT_FALSE(has("old got old"));

  gtk.ui->call([&] {
    gtk_widget_destroy(ui.window);
    ui.bridge.reset();
    g_object_unref(ui.context);
    return 0;
  });
}

}  // namespace
}  // namespace page_reload_test
