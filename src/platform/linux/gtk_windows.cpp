#include "platform/linux/gtk_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "base/text_util.h"
#include "platform/linux/file_drop.h"
#include "platform/ui_loop.h"

namespace app_lib::platform {
namespace {

const char kPlaceholder[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>ORVO.AI</title>
<style>body{font:15px sans-serif;margin:0;display:flex;align-items:center;justify-content:center;height:100vh;
background:#f4f5f7;color:#222}main{text-align:center}h1{font-weight:600;margin:0 0 8px}p{color:#666}</style></head>
<body><main><h1>ORVO.AI</h1><p>Recording is switched on and off from the tray menu.</p></main></body></html>)";

// The variables keep_gl_out_of_this_process sets (no GLX from GDK, no EGL vendor for WebKit's
// display in this process), with what they held before.
struct GlHold {
  const char* name;
  const char* value;
  std::optional<std::string> before;
};
GlHold gl_holds[] = {{"GDK_GL", "disable", std::nullopt},
                     {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", std::nullopt}};
bool gl_held = false;

// The environment as it was, for the web process (and anything else started from here).
void give_gl_back() {
  if (!gl_held) return;
  gl_held = false;
  for (const GlHold& h : gl_holds) {
    if (h.before)
      setenv(h.name, h.before->c_str(), 1);
    else
      unsetenv(h.name);
  }
}

class GtkWindowShell;

struct Win {
  WindowDef def;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
  std::function<void()> on_close;
  GtkWindowShell* shell = nullptr;
  // A file drag from outside the app: its paths are read once as it enters, again on the drop.
  bool drag_active = false;
  bool drag_peeking = false;
  bool drop_pending = false;
  std::string drag_payload;
  // Pass-through and, without a compositor, the only areas shown (see set_shown_region).
  bool ignore_cursor = false;
  std::optional<std::vector<WindowRect>> shown;
};

cairo_region_t* region_of(const std::vector<WindowRect>& rects) {
  cairo_region_t* r = cairo_region_create();
  for (auto& x : rects) {
    const int left = int(std::floor(x.x)), top = int(std::floor(x.y));
    cairo_rectangle_int_t c{left, top, int(std::ceil(x.x + x.width)) - left, int(std::ceil(x.y + x.height)) - top};
    if (c.width > 0 && c.height > 0) cairo_region_union_rectangle(r, &c);
  }
  return r;
}

// UI thread. An RGBA window is see-through only under a compositing manager; without one, the
// window's shape is cut to the shown areas so nothing else of it covers the desktop. An ignored
// window takes no mouse at all (an empty input shape, the X SHAPE extension).
void apply_shapes(Win& w) {
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w.window));
  if (!composited && w.shown) {
    cairo_region_t* r = region_of(*w.shown);
    gtk_widget_shape_combine_region(w.window, r);
    cairo_region_destroy(r);
  } else {
    gtk_widget_shape_combine_region(w.window, nullptr);
  }
  if (w.ignore_cursor) {
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.window, none);
    cairo_region_destroy(none);
  } else {
    gtk_widget_input_shape_combine_region(w.window, nullptr);
  }
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files from another application; drags inside a page stay WebKit's own.
bool is_outside_file_drag(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx)) return false;
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

class GtkWindowShell final : public WindowShell {
 public:
  GtkWindowShell(std::shared_ptr<UiLoop> ui, WebViewHooks hooks) : ui_(std::move(ui)), hooks_(std::move(hooks)) {}
  ~GtkWindowShell() override {
    ui_->call([&] {
      for (auto& w : wins_) gtk_widget_destroy(w->window);
      wins_.clear();
      if (ctx_) g_object_unref(ctx_);
      return 0;
    });
  }

  void create(const std::vector<WindowDef>& defs) {
    ctx_ = webkit_web_context_new();
    if (hooks_.on_context) hooks_.on_context(ctx_);
    WebKitWebView* first = nullptr;
    for (const auto& d : defs) {
      auto w = std::make_unique<Win>();
      w->def = d;
      w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      GtkWindow* gw = GTK_WINDOW(w->window);
      gtk_window_set_title(gw, d.title.c_str());
      gtk_window_set_default_size(gw, int(d.width), int(d.height));
      gtk_window_set_decorated(gw, d.decorated);
      gtk_window_set_resizable(gw, d.resizable);
      gtk_window_set_keep_above(gw, d.always_on_top);
      gtk_window_set_skip_taskbar_hint(gw, d.skip_taskbar);
      gtk_window_set_skip_pager_hint(gw, d.skip_taskbar);
      if (d.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
      if (d.min_width || d.min_height || d.max_width || d.max_height) {
        GdkGeometry g{};
        int mask = 0;
        if (d.min_width || d.min_height) {
          g.min_width = int(d.min_width.value_or(1));
          g.min_height = int(d.min_height.value_or(1));
          mask |= GDK_HINT_MIN_SIZE;
        }
        if (d.max_width || d.max_height) {
          g.max_width = int(d.max_width.value_or(G_MAXSHORT));
          g.max_height = int(d.max_height.value_or(G_MAXSHORT));
          mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(gw, nullptr, &g, GdkWindowHints(mask));
      }
      // Transparent: the pages paint their own background.
      if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
        gtk_widget_set_visual(w->window, v);
        gtk_widget_set_app_paintable(w->window, TRUE);
      }
      if (hooks_.create_view) {
        w->view = hooks_.create_view(ctx_, first);
        if (!first) {
          give_gl_back();
          WebKitSettings* s = webkit_web_view_get_settings(w->view);
          webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
          webkit_settings_set_enable_developer_extras(s, FALSE);
          first = w->view;
        }
      } else if (!first) {
        w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(ctx_));
        give_gl_back();
        WebKitSettings* s = webkit_web_view_get_settings(w->view);
        webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras(s, FALSE);
        first = w->view;
      } else {
        // Related views share the first view's web process, settings and content manager.
        w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(first));
      }
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
      gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
      g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer p) -> gboolean {
                         auto* win = static_cast<Win*>(p);
                         // A window is never destroyed while the app runs: closing hides it at most.
                         if (win->on_close)
                           win->on_close();
                         else
                           gtk_widget_hide(widget);
                         return TRUE;
                       }),
                       w.get());
      w->shell = this;
      // Shapes set before the window is mapped are sent again once it is: a window manager that
      // learns of an input shape only from its change notices (openbox 3.6) would otherwise keep
      // its frame taking every click over a click-through window.
      g_signal_connect(w->window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         auto* win = static_cast<Win*>(p);
                         if (win->ignore_cursor || win->shown) apply_shapes(*win);
                         return FALSE;
                       }),
                       w.get());
      connect_file_drop(*w);
      if (hooks_.on_view) hooks_.on_view(w->view, d.label);
      Win* raw = w.get();
      wins_.push_back(std::move(w));
      if (d.visible) show_now(*raw);
    }
  }

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (auto& w : wins_) out.push_back(w->def.label);
    return out;
  }
  std::optional<bool> is_visible(std::string_view label) override {
    return ui_->call([&]() -> std::optional<bool> {
      Win* w = find(label);
      if (!w) return std::nullopt;
      return bool(gtk_widget_get_visible(w->window));
    });
  }
  bool show(std::string_view label) override {
    return op(label, [&](Win& w) { show_now(w); });
  }
  bool hide(std::string_view label) override {
    return op(label, [](Win& w) { gtk_widget_hide(w.window); });
  }
  bool focus(std::string_view label) override {
    return op(label, [](Win& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  bool center(std::string_view label) override {
    return op(label, [](Win& w) {
      GtkWindow* gw = GTK_WINDOW(w.window);
      GdkRectangle area{0, 0, 1920, 1080};
      if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default()))
        gdk_monitor_get_workarea(m, &area);
      int ww = 0, wh = 0;
      gtk_window_get_size(gw, &ww, &wh);
      gtk_window_move(gw, area.x + (area.width - ww) / 2, area.y + (area.height - wh) / 2);
    });
  }
  bool unminimize(std::string_view label) override {
    return op(label, [](Win& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  void emit(std::string_view event, std::string_view payload) override {
    ui_->call([&] {
      for (auto& w : wins_)
        if (w->loaded) emit_to(*w, event, payload);
      return 0;
    });
  }

  // UI thread.
  void emit_to(Win& w, std::string_view event, std::string_view payload) {
    if (hooks_.emit) {
      hooks_.emit(w.view, event, payload);
      return;
    }
    std::string js = "window.dispatchEvent(new CustomEvent(" + text_util::json_quoted("orvo:" + std::string(event)) +
                     ",{detail:" + std::string(payload.empty() ? "null" : payload) + "}));";
    webkit_web_view_evaluate_javascript(w.view, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  void on_close_requested(std::string_view label, std::function<void()> handler) override {
    ui_->call([&] {
      if (Win* w = find(label)) w->on_close = std::move(handler);
      return 0;
    });
  }

  Status set_ignore_cursor_events(std::string_view label, bool ignore) override {
    return status(op(label, [&](Win& w) {
      w.ignore_cursor = ignore;
      apply_shapes(w);
    }));
  }
  Status set_visible_on_all_workspaces(std::string_view label, bool on) override {
    return status(op(label, [&](Win& w) {
      if (on)
        gtk_window_stick(GTK_WINDOW(w.window));
      else
        gtk_window_unstick(GTK_WINDOW(w.window));
    }));
  }
  Status set_size(std::string_view label, double width, double height) override {
    return status(op(label, [&](Win& w) {
      const int cw = std::max(1, int(std::lround(width))), ch = std::max(1, int(std::lround(height)));
      GtkWindow* gw = GTK_WINDOW(w.window);
      gtk_window_set_default_size(gw, cw, ch);
      // A fixed-size window takes the size it asks for, not a resize.
      if (!gtk_window_get_resizable(gw)) gtk_widget_set_size_request(w.window, cw, ch);
      gtk_window_resize(gw, cw, ch);
    }));
  }
  Status set_position(std::string_view label, double x, double y) override {
    return status(
        op(label, [&](Win& w) { gtk_window_move(GTK_WINDOW(w.window), int(std::lround(x)), int(std::lround(y))); }));
  }
  std::optional<std::pair<int, int>> outer_position(std::string_view label) override {
    return ui_->call([&]() -> std::optional<std::pair<int, int>> {
      Win* w = find(label);
      if (!w) return std::nullopt;
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
      return std::pair{x, y};
    });
  }
  std::optional<Monitor> current_monitor(std::string_view label, std::string& error) override {
    return ui_->call([&]() -> std::optional<Monitor> {
      Win* w = find(label);
      if (!w) {
        error = "no such window";
        return std::nullopt;
      }
      gtk_widget_realize(w->window);
      GdkWindow* gw = gtk_widget_get_window(w->window);
      GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(gtk_widget_get_display(w->window), gw) : nullptr;
      if (!m) return std::nullopt;
      GdkRectangle g{};
      gdk_monitor_get_geometry(m, &g);
      const int s = std::max(1, gdk_monitor_get_scale_factor(m));
      return Monitor{g.x * s, g.y * s, unsigned(g.width * s), unsigned(g.height * s), double(s)};
    });
  }
  std::optional<std::pair<int, int>> pointer_position() override {
    return ui_->call([]() -> std::optional<std::pair<int, int>> {
      GdkDisplay* d = gdk_display_get_default();
      GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
      GdkDevice* p = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!p) return std::nullopt;
      int x = 0, y = 0;
      gdk_device_get_position(p, nullptr, &x, &y);
      return std::pair{x, y};
    });
  }
  void set_shown_region(std::string_view label, const std::vector<WindowRect>& rects) override {
    op(label, [&](Win& w) {
      w.shown = rects;
      apply_shapes(w);
    });
  }

 private:
  static Status status(bool found) { return found ? Status() : Status("no such window"); }
  Win* find(std::string_view label) {
    for (auto& w : wins_)
      if (w->def.label == label) return w.get();
    return nullptr;
  }
  template <class F>
  bool op(std::string_view label, F&& f) {
    return ui_->call([&] {
      Win* w = find(label);
      if (!w) return false;
      f(*w);
      return true;
    });
  }
  // Files dragged in from outside go to the page as events with their paths instead of into
  // WebKit, which would hand the page file objects without paths.
  static void connect_file_drop(Win& w) {
    g_signal_connect(
        w.view, "drag-motion",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer p) -> gboolean {
          auto* win = static_cast<Win*>(p);
          if (!is_outside_file_drag(ctx)) return FALSE;
          if (!win->drag_active) {
            win->drag_active = true;
            win->drag_peeking = true;
            win->drag_payload.clear();
            gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
          } else if (!win->drag_peeking && win->loaded) {
            win->shell->emit_to(*win, "drag-over", win->drag_payload);
          }
          gdk_drag_status(ctx, GDK_ACTION_COPY, time);
          return TRUE;
        }),
        &w);
    g_signal_connect(w.view, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer p) {
                       auto* win = static_cast<Win*>(p);
                       if (!win->drag_active) return;
                       g_signal_stop_emission_by_name(widget, "drag-leave");
                       win->drag_active = false;
                       if (win->loaded) win->shell->emit_to(*win, "drag-leave", "null");
                     }),
                     &w);
    g_signal_connect(
        w.view, "drag-drop",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer p) -> gboolean {
          auto* win = static_cast<Win*>(p);
          if (!is_outside_file_drag(ctx)) return FALSE;
          win->drop_pending = true;
          gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
          return TRUE;
        }),
        &w);
    g_signal_connect(w.view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                    guint time, gpointer p) {
                       auto* win = static_cast<Win*>(p);
                       if (!win->drag_peeking && !win->drop_pending) return;
                       g_signal_stop_emission_by_name(widget, "drag-data-received");
                       const guchar* bytes = gtk_selection_data_get_data(data);
                       const gint len = gtk_selection_data_get_length(data);
                       std::string_view text = bytes && len > 0 ? std::string_view(reinterpret_cast<const char*>(bytes),
                                                                                   std::size_t(len))
                                                                : std::string_view();
                       std::string payload = drop_payload_json(local_paths_from_uri_list(text));
                       if (win->drop_pending) {
                         win->drop_pending = false;
                         win->drag_peeking = false;
                         win->drag_active = false;
                         gtk_drag_finish(ctx, TRUE, FALSE, time);
                         if (win->loaded) win->shell->emit_to(*win, "drag-drop", payload);
                       } else {
                         win->drag_peeking = false;
                         win->drag_payload = payload;
                         if (win->loaded) win->shell->emit_to(*win, "drag-enter", payload);
                       }
                     }),
                     &w);
  }

  void show_now(Win& w) {
    if (!w.loaded) {
      w.loaded = true;
      if (hooks_.load)
        hooks_.load(w.view, w.def.page);
      else
        webkit_web_view_load_html(w.view, kPlaceholder, "about:blank");
    }
    gtk_widget_show_all(w.window);
  }

  std::shared_ptr<UiLoop> ui_;
  WebViewHooks hooks_;
  WebKitWebContext* ctx_ = nullptr;
  std::vector<std::unique_ptr<Win>> wins_;
};

}  // namespace

void keep_gl_out_of_this_process() {
  if (gl_held) return;
  for (GlHold& h : gl_holds) {
    if (const char* v = std::getenv(h.name)) h.before = v;
    setenv(h.name, h.value, 1);
  }
  gl_held = true;
}

std::unique_ptr<WindowShell> make_gtk_window_shell(std::shared_ptr<UiLoop> ui, const std::vector<WindowDef>& defs,
                                                   WebViewHooks hooks) {
  auto shell = std::make_unique<GtkWindowShell>(ui, std::move(hooks));
  ui->call([&] {
    shell->create(defs);
    return 0;
  });
  return shell;
}

}  // namespace app_lib::platform
