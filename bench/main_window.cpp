// The main window with the app's windows, pages, page bridge and dispatcher on a seeded data
// folder (two weeks of records and analytics): the time from showing the window to the first
// painted frame of the dashboard with its content, and the resident memory of the web process once
// every view of the sidebar has been visited. Needs an X display (scripts/test-session.sh).
#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/db_test_support.h"
#include "support/main_page.h"
#include "support/real_app.h"
#include "support/seeded_data.h"
#include "support/test_support.h"

namespace {
namespace fs = std::filesystem;
using test_support::RealApp;
using Clock = std::chrono::steady_clock;

// Posts in the first frame painted after the dashboard is the current view with its content.
constexpr const char* kDashboardProbe = R"((function () {
  const ready = () => {
    const b = document.querySelector('[data-view="dashboard"][aria-current="page"]');
    const m = document.querySelector('main');
    return b && m && m.querySelectorAll('*').length >= 10;
  };
  const tick = () => ready()
    ? requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage(0))
    : requestAnimationFrame(tick);
  document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(tick));
})();)";

struct Probe {
  std::atomic<std::int64_t> painted_ns{0};
};

void add_probe(WebKitWebView* view, Probe* probe) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* s = webkit_user_script_new(kDashboardProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
  g_signal_connect(ucm, "script-message-received::painted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer p) {
                     auto* pr = static_cast<Probe*>(p);
                     if (pr->painted_ns == 0) pr->painted_ns = Clock::now().time_since_epoch().count();
                   }),
                   probe);
  webkit_user_content_manager_register_script_message_handler(ucm, "painted");
}

long status_kb(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return 0;
}

// Resident memory of this process's web content processes, in MiB.
double web_process_rss_mib() {
  std::vector<pid_t> all{getpid()};
  double kb = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(all[i]) + "/task", ec)) {
      std::ifstream f(t.path() / "children");
      for (pid_t p; f >> p;) {
        all.push_back(p);
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("WebKitWebProces", 0) == 0) kb += double(status_kb(p, "VmRSS:"));
      }
    }
  }
  return kb / 1024.0;
}

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// A home folder of its own with a seeded data folder and a user past set-up and tour.
struct SeededHome {
  test_support::TempDir tmp;
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  db_test::FakeKeys keys;
  SeededHome() {
    test_support::seed_data_folder(data(), keys.source(), std::chrono::system_clock::now());
    test_support::settle_first_run();
  }
  std::filesystem::path data() const { return tmp / "data"; }
};

void BM_MainWindowShowToDashboardPaint(benchmark::State& state) {
  if (!have_display()) return state.SkipWithError("needs an X display");
  for (auto _ : state) {
    SeededHome home;
    Probe probe;
    RealApp::Options options;
    options.signed_in = true;
    options.on_view = [&probe](WebKitWebView* v, const std::string& label) {
      if (label == "main") add_probe(v, &probe);
    };
    RealApp real(home.data(), home.keys.source(), options);
    const auto t0 = Clock::now();
    real.app()->shell.windows->show("main");
    if (!RealApp::wait_until([&] { return probe.painted_ns != 0; }, std::chrono::seconds(60))) {
      state.SkipWithError("the dashboard never painted (signed out, or no dashboard view)");
      return;
    }
    const auto t1 = Clock::time_point(Clock::duration(probe.painted_ns.load()));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}

void BM_MainWindowWebProcessMemory(benchmark::State& state) {
  if (!have_display()) return state.SkipWithError("needs an X display");
  for (auto _ : state) {
    SeededHome home;
    RealApp::Options shown;
    shown.show_main = true;
    shown.signed_in = true;
    RealApp real(home.data(), home.keys.source(), shown);
    RealApp::wait_until([&] { return real.loaded("main") && !real.calls("main").empty(); });
    test_support::main_page::settled_text(real);
    const double at_start = web_process_rss_mib();
    int visited = 0;
    for (const auto& id : test_support::main_page::view_ids(real))
      if (test_support::main_page::open_view(real, id)) {
        test_support::main_page::settled_text(real);
        ++visited;
      }
    state.counters["web_rss_start_MiB"] = at_start;
    state.counters["web_rss_all_views_MiB"] = web_process_rss_mib();
    state.counters["views"] = visited;
  }
}

BENCHMARK(BM_MainWindowShowToDashboardPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowWebProcessMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
