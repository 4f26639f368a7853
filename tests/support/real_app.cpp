#include "support/real_app.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "app/page_host.h"
#include "app/page_host_deps.h"
#include "app/setup.h"
#include "account/keychain.h"
#include "platform/fake/fake_wrap_key_store.h"
#include "platform/fake/memory_secret_store.h"
#include "app/window_defs.h"
#include "platform/global_shortcuts.h"
#include "platform/linux/gtk_windows.h"
#include "platform/ui_loop.h"
#include "platform/window_system.h"
#include "support/gtk_thread.h"

namespace test_support {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RealApp::Impl {
  std::shared_ptr<app_lib::platform::UiLoop> ui;
  app_lib::runtime::Runtime rt;
  app_lib::AppHandle app;
  app_lib::keychain::Deps secrets;  // in memory: a test never reaches the user's keyring
  std::unique_ptr<app_lib::PageHost> pages;
  mutable std::mutex mu;
  std::map<std::string, std::vector<std::string>> calls;  // guarded by mu
  std::map<std::string, WebKitWebView*> views;            // UI thread only
};

namespace {

// One asynchronous WebKit request answered on the UI thread into a promise; shared so a late
// answer after a time-out lands in a live object.
template <class T>
struct Pending {
  std::promise<T> promise;
  WebKitWebView* view = nullptr;
  fs::path png;
};

Snapshot measure_and_write(cairo_surface_t* shot, int width, int height, const fs::path& png) {
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(img);
  cairo_set_source_surface(cr, shot, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(img);
  Snapshot s;
  s.width = width, s.height = height;
  const unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  std::unordered_set<std::uint32_t> seen;
  double luma = 0;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t px = row[x];
      if (seen.size() < 4096) seen.insert(px);
      luma += 0.2126 * ((px >> 16) & 0xff) + 0.7152 * ((px >> 8) & 0xff) + 0.0722 * (px & 0xff);
    }
  }
  s.colours = int(seen.size());
  if (width > 0 && height > 0) s.mean_luma = luma / (double(width) * height);
  cairo_surface_write_to_png(img, png.c_str());
  cairo_surface_destroy(img);
  return s;
}

}  // namespace

RealApp::RealApp(const fs::path& data_dir, app_lib::sqlite::KeySource keys, Options options)
    : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  i.ui = gtk_thread().ui;  // the tests' one GTK thread, as the application's UI thread

  app_lib::StartupConfig cfg;
  cfg.worker.data_dir = data_dir;
  cfg.hotkeys = app_lib::resolve_hotkeys({});
  i.app = std::make_shared<app_lib::App>();
  i.app->state = app_lib::build_app_state(cfg, std::move(keys));
  i.app->rt = &i.rt;
  i.app->shell.ui = i.ui;
  i.app->shell.ws = app_lib::platform::open_x11_window_system();
  i.app->shell.exit = [](int) {};
  i.app->shell.launcher = options.launcher;
  i.app->shell.microphone = options.microphone;

  if (options.secrets) {
    i.secrets = *options.secrets;
  } else {
    i.secrets.store = std::make_shared<app_lib::platform::fake::MemorySecretStore>();
    i.secrets.wrap = std::make_shared<app_lib::platform::fake::FakeWrapKeyStore>();
    i.secrets.data_dir = data_dir;
  }
  if (options.signed_in) {
    app_lib::keychain::Secrets token;
    token.access_token = "test-access-token";
    token.token_expires_at = 4'102'444'800;  // 2100
    if (!app_lib::keychain::save_secrets(i.secrets, token)) throw std::runtime_error("cannot store the test token");
  }

  // The commands reach the app as at start-up, but for the secrets.
  app_lib::PageHostDeps deps = app_lib::page_host_deps(i.app);
  deps.state.secrets = &i.secrets;
  deps.app.restart = [] {};
  deps.on_call = [&i](const std::string& label, const std::string& command) {
    std::lock_guard lk(i.mu);
    i.calls[label].push_back(command);
  };
  i.pages = std::make_unique<app_lib::PageHost>(std::move(deps));

  auto hooks = i.pages->hooks();
  hooks.on_view = [&i, inner = hooks.on_view, extra = std::move(options.on_view)](WebKitWebView* v,
                                                                                  const std::string& label) {
    inner(v, label);
    i.views[label] = v;
    if (extra) extra(v, label);
  };
  std::vector<app_lib::platform::WindowDef> defs = app_lib::window_definitions();
  for (auto& d : defs)
    if (d.label == "main") d.visible = options.show_main;
  i.app->shell.windows = app_lib::platform::make_gtk_window_shell(i.ui, defs, std::move(hooks));
  if (options.shortcuts) {
    i.app->shell.shortcuts = app_lib::platform::make_x11_global_shortcuts(i.ui);
    app_lib::bind_shortcuts(i.app);
  }
}

RealApp::~RealApp() {
  Impl& i = *impl_;
  i.rt.shutdown();  // no task left holding the windows
  i.app->shell.windows.reset();
  i.app.reset();
  i.ui->call([&i] {
    i.views.clear();
    i.pages.reset();
  });
}

const app_lib::AppHandle& RealApp::app() const { return impl_->app; }
app_lib::PageHost& RealApp::pages() { return *impl_->pages; }
const app_lib::keychain::Deps& RealApp::secrets() const { return impl_->secrets; }

std::vector<std::string> RealApp::calls(const std::string& label) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->calls.find(label);
  return it == impl_->calls.end() ? std::vector<std::string>{} : it->second;
}

bool RealApp::loaded(const std::string& label) const {
  Impl& i = *impl_;
  return i.ui->call([&] {
    auto it = i.views.find(label);
    if (it == i.views.end()) return false;
    const char* uri = webkit_web_view_get_uri(it->second);
    return !webkit_web_view_is_loading(it->second) && uri && std::string_view(uri).starts_with("orvo://");
  });
}

std::optional<std::string> RealApp::eval(const std::string& label, const std::string& script) {
  Impl& i = *impl_;
  auto p = std::make_shared<Pending<std::optional<std::string>>>();
  auto fut = p->promise.get_future();
  i.ui->post([&i, p, label, script] {
    auto it = i.views.find(label);
    if (it == i.views.end()) return p->promise.set_value(std::nullopt);
    auto* hold = new std::shared_ptr<Pending<std::optional<std::string>>>(p);
    webkit_web_view_evaluate_javascript(
        it->second, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Pending<std::optional<std::string>>>> h(
              static_cast<std::shared_ptr<Pending<std::optional<std::string>>>*>(data));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (!v) {
            g_clear_error(&err);
            (*h)->promise.set_value(std::nullopt);
            return;
          }
          char* text = jsc_value_to_string(v);
          (*h)->promise.set_value(std::string(text ? text : ""));
          g_free(text);
          g_object_unref(v);
        },
        hold);
  });
  if (fut.wait_for(30s) != std::future_status::ready) return std::nullopt;
  return fut.get();
}

std::optional<Snapshot> RealApp::snapshot(const std::string& label, const fs::path& png) {
  Impl& i = *impl_;
  // What the page shows now has been painted once two frames have gone by.
  const std::string arm =
      "window.__orvoPainted = false; requestAnimationFrame(() => requestAnimationFrame(() => "
      "{ window.__orvoPainted = true; })); 'armed'";
  if (eval(label, arm) != "armed" ||
      !wait_until([&] { return eval(label, "String(window.__orvoPainted)") == "true"; }, std::chrono::seconds(20)))
    return std::nullopt;
  auto p = std::make_shared<Pending<std::optional<Snapshot>>>();
  p->png = png;
  auto fut = p->promise.get_future();
  i.ui->post([&i, p, label] {
    auto it = i.views.find(label);
    if (it == i.views.end()) return p->promise.set_value(std::nullopt);
    p->view = it->second;
    auto* hold = new std::shared_ptr<Pending<std::optional<Snapshot>>>(p);
    webkit_web_view_get_snapshot(
        it->second, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Pending<std::optional<Snapshot>>>> h(
              static_cast<std::shared_ptr<Pending<std::optional<Snapshot>>>*>(data));
          auto& pending = **h;
          GError* err = nullptr;
          cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (!shot) {
            g_clear_error(&err);
            pending.promise.set_value(std::nullopt);
            return;
          }
          GtkWidget* w = GTK_WIDGET(pending.view);
          const int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
          pending.promise.set_value(measure_and_write(shot, width, height, pending.png));
          cairo_surface_destroy(shot);
        },
        hold);
  });
  if (fut.wait_for(30s) != std::future_status::ready) return std::nullopt;
  return fut.get();
}

bool RealApp::wait_until(const std::function<bool()>& cond, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
}

bool press_accelerator(const std::string& accelerator) {
  auto a = app_lib::platform::parse_accelerator(accelerator);
  if (!a) return false;
  std::string keys;
  if (a->modifiers & app_lib::platform::kCtrl) keys += "ctrl+";
  if (a->modifiers & app_lib::platform::kAlt) keys += "alt+";
  if (a->modifiers & app_lib::platform::kShift) keys += "shift+";
  if (a->modifiers & app_lib::platform::kSuper) keys += "super+";
  std::string key = a->key;
  if (key.size() == 1) key[0] = char(std::tolower(static_cast<unsigned char>(key[0])));
  return std::system(("xdotool key " + keys + key).c_str()) == 0;
}

fs::path screenshot_dir(const std::string& sub) {
  const fs::path dir = fs::path(ORVO_BINARY_DIR) / "screenshots" / sub;
  fs::create_directories(dir);
  return dir;
}

}  // namespace test_support
