// Time from showing a companion window to the first painted frame of its page in WebKitGTK. The
// pages come from frontend/dist through a custom URI scheme, as the app serves them; one web
// context serves every view, and the views are set up as the app's window shell sets them up (no
// hardware acceleration, one settings object, transparent windows): with acceleration left on, a
// display without a GPU composites through software GL and each new view pays for compiling its
// drawing programs, which is not what the app does. Needs an X display (scripts/test-session.sh).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kDist = fs::path(ORVO_SOURCE_DIR) / "frontend" / "dist";

const char* mime_for(const fs::path& p) {
  const auto ext = p.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = "/index.html";
  const fs::path file = kDist / path.substr(1);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", path.c_str());
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GBytes* b = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  webkit_uri_scheme_request_finish(req, stream, gint64(bytes.size()), mime_for(file));
  g_object_unref(stream);
  g_bytes_unref(b);
}

// Posts once the page has mounted and two frames have gone by (the first frame with content).
constexpr const char* kProbe =
    "document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => "
    "requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage(0))));";

struct Shared {
  WebKitWebContext* context = nullptr;
  // Kept alive like the main window's view: companion views are related to it and share its web
  // process, so showing one starts no process.
  GtkWidget* main_view = nullptr;
  bool ready = false;
};

Shared& shared() {
  static Shared shared_state = [] {
    Shared s;
    if (!gtk_init_check(nullptr, nullptr)) return s;
    s.context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(s.context, "orvo", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(s.context), "orvo");
    s.main_view = GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, nullptr)));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(s.main_view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The main page loads first, as at start-up, so fonts and the shared script engine are warm.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(s.main_view), "orvo:///index.html");
    while (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(s.main_view))) g_main_context_iteration(nullptr, TRUE);
    s.ready = true;
    return s;
  }();
  return shared_state;
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer done) { *static_cast<bool*>(done) = true; }

void BM_CompanionFirstPaint(benchmark::State& state, const char* page) {
  Shared& s = shared();
  if (!s.ready) {
    state.SkipWithError("no X display");
    return;
  }
  if (!fs::exists(kDist / page)) {
    state.SkipWithError("frontend/dist not built");
    return;
  }
  const std::string uri = std::string("orvo:///") + page;
  for (auto _ : state) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* probe = webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, probe);
    webkit_user_script_unref(probe);
    bool done = false;
    g_signal_connect(ucm, "script-message-received::painted", G_CALLBACK(on_painted), &done);
    webkit_user_content_manager_register_script_message_handler(ucm, "painted");
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", s.main_view, "user-content-manager",
                                              ucm, "settings",
                                              webkit_web_view_get_settings(WEBKIT_WEB_VIEW(s.main_view)), nullptr));
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
      gtk_widget_set_visual(win, v);
      gtk_widget_set_app_paintable(win, TRUE);
    }
    gtk_window_set_default_size(GTK_WINDOW(win), 420, 320);
    gtk_container_add(GTK_CONTAINER(win), view);

    const auto t0 = std::chrono::steady_clock::now();
    gtk_widget_show_all(win);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    const auto limit = t0 + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
    const auto t1 = std::chrono::steady_clock::now();
    if (!done) state.SkipWithError("page did not paint within 10 s");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());

    gtk_widget_destroy(win);
    g_object_unref(ucm);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

BENCHMARK_CAPTURE(BM_CompanionFirstPaint, overlay, "overlay.html")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompanionFirstPaint, entities, "entities.html")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompanionFirstPaint, pomodoro, "pomodoro.html")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompanionFirstPaint, transcriber, "transcriber.html")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompanionFirstPaint, surface, "surface.html")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompanionFirstPaint, notice, "notice.html")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
