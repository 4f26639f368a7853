#include "platform/linux/page_bridge_webkit.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "base/base64.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "platform/linux/page_bridge_script.h"

namespace app_lib::platform {
namespace {

constexpr const char* kLogTarget = "app_lib::page_bridge";
constexpr std::size_t kMaxMessageBytes = 64u << 20;  // a pasted image is the largest argument

std::string take_string(JSCValue* v) {
  if (!v) return {};
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s ? s : "";
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

std::string string_prop(JSCValue* obj, const char* name) {
  return take_string(jsc_value_object_get_property(obj, name));
}

bool has_prop(JSCValue* obj, const char* name) { return jsc_value_object_has_property(obj, name); }

double number_prop(JSCValue* obj, const char* name, double fallback = 0) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  double d = fallback;
  if (v && jsc_value_is_number(v)) d = jsc_value_to_double(v);
  if (v) g_object_unref(v);
  return std::isfinite(d) ? d : fallback;
}

std::string json_prop(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::string out = "null";
  if (v && !jsc_value_is_undefined(v)) {
    char* s = jsc_value_to_json(v, 0);
    if (s) out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

std::string int_json(double d) { return std::to_string(static_cast<long long>(std::llround(d))); }

// The file-open dialog's options as the page sent them. Unknown members are ignored; a known one
// of the wrong type is refused. Lists are read only a little past their limits (checked later).
bool open_options(JSCValue* args, OpenFileOptions& o, std::string& error) {
  auto member = [&](const char* name) -> JSCValue* {
    JSCValue* v = jsc_value_object_get_property(args, name);
    if (v && (jsc_value_is_undefined(v) || jsc_value_is_null(v))) {
      g_object_unref(v);
      return nullptr;
    }
    return v;
  };
  auto text = [&](const char* name, std::string& out) {
    JSCValue* v = member(name);
    if (!v) return true;
    const bool ok = jsc_value_is_string(v);
    if (ok)
      out = take_string(v);
    else
      g_object_unref(v);
    if (!ok) error = std::string("dialog option ") + name + " must be a string";
    return ok;
  };
  auto flag = [&](const char* name, bool& out) {
    JSCValue* v = member(name);
    if (!v) return true;
    const bool ok = jsc_value_is_boolean(v);
    if (ok) out = jsc_value_to_boolean(v);
    g_object_unref(v);
    if (!ok) error = std::string("dialog option ") + name + " must be true or false";
    return ok;
  };
  // Calls `each` for the first `cap` items of the array member `name` of `obj`.
  auto list = [&](JSCValue* obj, const char* name, std::size_t cap, const std::function<bool(JSCValue*)>& each) {
    JSCValue* v = jsc_value_object_get_property(obj, name);
    if (!v || !jsc_value_is_array(v)) {
      if (v) g_object_unref(v);
      error = std::string("dialog option ") + name + " must be a list";
      return false;
    }
    const double n = std::max(0.0, number_prop(v, "length"));
    bool ok = true;
    for (std::size_t i = 0; ok && i < std::min<std::size_t>(static_cast<std::size_t>(n), cap); ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(v, static_cast<guint>(i));
      ok = each(item);
      g_object_unref(item);
    }
    g_object_unref(v);
    return ok;
  };
  if (!text("title", o.title) || !text("defaultPath", o.default_path) || !flag("multiple", o.multiple) ||
      !flag("directory", o.directory))
    return false;
  JSCValue* filters = member("filters");
  if (!filters) return true;
  g_object_unref(filters);
  return list(args, "filters", 33, [&](JSCValue* f) {
    if (!jsc_value_is_object(f)) {
      error = "a dialog filter must be an object";
      return false;
    }
    FileFilter filter;
    filter.name = string_prop(f, "name");
    bool ok = list(f, "extensions", 65, [&](JSCValue* e) {
      if (!jsc_value_is_string(e)) {
        error = "a filter extension must be a string";
        return false;
      }
      char* t = jsc_value_to_string(e);
      filter.extensions.emplace_back(t ? t : "");
      g_free(t);
      return true;
    });
    o.filters.push_back(std::move(filter));
    return ok;
  });
}

// The page's answer: null when cancelled; the path, or every path when `multiple`. A name that is
// not UTF-8 cannot reach the page and is left out.
std::string open_answer_json(const std::optional<std::vector<std::string>>& paths, bool multiple) {
  if (!paths) return "null";
  std::vector<std::string> usable;
  for (const auto& p : *paths) {
    if (!p.empty() && text_util::is_valid_utf8(p))
      usable.push_back(p);
    else
      log::warn(kLogTarget, "[bridge] chosen file left out: its name is not UTF-8 ({})", text_util::utf8_lossy(p));
  }
  if (!multiple) return usable.empty() ? "null" : text_util::json_quoted(usable.front());
  std::string out = "[";
  for (const auto& p : usable) out += (out.size() > 1 ? "," : "") + text_util::json_quoted(p);
  return out + "]";
}

}  // namespace

struct WebKitPageBridge::Core : std::enable_shared_from_this<Core> {
  WebKitBridgeConfig cfg;
  std::string csp;

  struct View {
    WebKitWebView* view = nullptr;
    std::string label;
    // A page shown for the first time loads while the core already talks to it (the shortcut that
    // shows a window sends its events right away): an event is held until the page listens to its
    // name, then handed over. A page listens to its names one by one as it mounts, so one listened
    // name says nothing of the others. Once it listens to one, an event it has not listened to
    // for longer than a page takes to mount is stale (what came before counts from then).
    std::set<std::string, std::less<>> listened;
    bool loaded_once = false;
    std::uint64_t page = 0;  // counts the pages loaded in the view
    bool dialog_open = false;
    struct Held {
      std::string event, script;
      std::chrono::steady_clock::time_point at;
    };
    std::deque<Held> held;
  };
  static constexpr std::size_t kMaxHeldEvents = 32;
  static constexpr auto kHoldFor = std::chrono::seconds(10);
  std::map<std::uint64_t, View> views;                   // GTK thread only
  std::map<std::uint64_t, std::array<int, 4>> geometry;  // last reported x, y, width, height
  std::uint64_t next_view = 1;

  // Work for the GTK thread, run in the order posted.
  std::mutex qmu;
  std::deque<std::function<void()>> queue;
  bool scheduled = false;

  void post(std::function<void()> fn) {
    {
      std::lock_guard lk(qmu);
      queue.push_back(std::move(fn));
      if (scheduled) return;
      scheduled = true;
    }
    auto* weak = new std::weak_ptr<Core>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) core->drain();
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
  }

  void drain() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lk(qmu);
      work.swap(queue);
      scheduled = false;
    }
    for (auto& fn : work) fn();
  }

  // GTK thread.
  void eval_now(std::uint64_t view_id, const std::string& js) {
    auto it = views.find(view_id);
    if (it == views.end()) return;  // the page's window is gone
    webkit_web_view_evaluate_javascript(it->second.view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // Any thread; runs after everything posted before it. With `page`, only while that page of the
  // view is still the one shown: a reloaded page numbers its calls and channels from 1 again, so
  // an answer meant for the page before would settle one of the new page's calls.
  void run_js(std::uint64_t view_id, std::string js, std::optional<std::uint64_t> page = std::nullopt) {
    post([self = shared_from_this(), view_id, js = std::move(js), page] {
      auto it = self->views.find(view_id);
      if (page && (it == self->views.end() || it->second.page != *page)) return;
      self->eval_now(view_id, js);
    });
  }
  void emit_now(const std::string& target_label, const std::string& event, const std::string& payload) {
    const std::string js = "window.__ORVO_IPC__&&window.__ORVO_IPC__.event(" + text_util::json_quoted(event) + "," +
                           (payload.empty() ? "null" : payload) + ")";
    for (auto& [id, v] : views) {
      if (!target_label.empty() && v.label != target_label) continue;
      if (v.listened.count(event)) {
        eval_now(id, js);
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      while (!v.held.empty() &&
             (v.held.size() == kMaxHeldEvents || (!v.listened.empty() && now - v.held.front().at > kHoldFor)))
        v.held.pop_front();
      v.held.push_back({event, js, now});
    }
  }

  // After the reply to the page's listen for `event`: the events held for it, in order.
  void release_held(std::uint64_t view_id, const std::string& event) {
    auto it = views.find(view_id);
    if (it == views.end()) return;
    auto& held = it->second.held;
    const auto now = std::chrono::steady_clock::now();
    if (it->second.listened.empty())
      for (auto& h : held) h.at = now;
    it->second.listened.insert(event);
    for (auto h = held.begin(); h != held.end();) {
      if (h->event == event) {
        if (now - h->at <= kHoldFor) run_js(view_id, std::move(h->script));
        h = held.erase(h);
      } else {
        ++h;
      }
    }
  }

  // A new page starts in the view: it has listened to nothing yet. What was held for an earlier
  // page of the view is dropped; what was sent before the view's first page is for that page.
  void page_started(std::uint64_t view_id) {
    auto it = views.find(view_id);
    if (it == views.end()) return;
    it->second.listened.clear();
    ++it->second.page;
    if (it->second.loaded_once) it->second.held.clear();
    it->second.loaded_once = true;
  }

  void reply(std::uint64_t view_id, double call_id, bool ok, const std::string& json, const std::string& counts,
             std::optional<std::uint64_t> page = std::nullopt) {
    run_js(view_id,
           "window.__ORVO_IPC__.reply(" + int_json(call_id) + "," + (ok ? "true" : "false") + "," +
               (json.empty() ? "null" : json) + "," + counts + ")",
           page);
  }

  bool is_local(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with("orvo://");
  }

  void on_message(std::uint64_t view_id, JSCValue* msg);
  void open_dialog(std::uint64_t view_id, double call_id, JSCValue* args);
  std::optional<ShellAnswer> builtin_shell(const View& v, const std::string& op, JSCValue* args);
};

namespace {

class Responder : public CallResponder {
 public:
  // `page`: the view's page that made the call; answers reach no later page.
  Responder(std::shared_ptr<WebKitPageBridge::Core> core, std::uint64_t view_id, std::uint64_t page, double call_id)
      : core_(std::move(core)), view_id_(view_id), page_(page), call_id_(call_id) {}
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string json) override { settle(false, std::move(json)); }
  void channel_message(std::uint64_t channel, std::uint64_t index, std::string json) override {
    std::lock_guard lk(mu_);
    auto& n = counts_[channel];
    if (index + 1 > n) n = index + 1;
    core_->run_js(view_id_,
                  "window.__ORVO_IPC__.message(" + std::to_string(channel) + "," + std::to_string(index) + "," +
                      (json.empty() ? "null" : json) + ")",
                  page_);
  }

 private:
  void settle(bool ok, std::string json) {
    std::lock_guard lk(mu_);
    if (settled_) return;
    settled_ = true;
    std::string counts = "{";
    for (const auto& [ch, n] : counts_)
      counts += (counts.size() > 1 ? ",\"" : "\"") + std::to_string(ch) + "\":" + std::to_string(n);
    counts += "}";
    core_->reply(view_id_, call_id_, ok, json, counts, page_);
  }
  std::shared_ptr<WebKitPageBridge::Core> core_;
  std::uint64_t view_id_;
  std::uint64_t page_;
  double call_id_;
  std::mutex mu_;
  std::map<std::uint64_t, std::uint64_t> counts_;
  bool settled_ = false;
};

struct HandlerTag {
  std::weak_ptr<WebKitPageBridge::Core> core;
  std::uint64_t view_id;
};

GtkWindow* toplevel_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

std::string monitor_json(GdkMonitor* m, int scale) {
  if (!m) return "null";
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const char* model = gdk_monitor_get_model(m);
  return "{\"name\":" + (model ? text_util::json_quoted(model) : std::string("null")) +
         ",\"position\":{\"x\":" + std::to_string(g.x * scale) + ",\"y\":" + std::to_string(g.y * scale) +
         "},\"size\":{\"width\":" + std::to_string(g.width * scale) +
         ",\"height\":" + std::to_string(g.height * scale) + "},\"scaleFactor\":" + std::to_string(scale) + "}";
}

ShellAnswer ok_json(std::string json) { return {true, std::move(json)}; }
ShellAnswer fail(const std::string& text) { return {false, text_util::json_quoted(text)}; }

}  // namespace

std::optional<ShellAnswer> WebKitPageBridge::Core::builtin_shell(const View& v, const std::string& op, JSCValue* args) {
  if (op == "event|listen" || op == "event|unlisten") return ok_json("null");
  if (op == "event|emit" || op == "event|emit_to") {
    std::string target = op == "event|emit_to" ? string_prop(args, "target") : std::string();
    std::string event = string_prop(args, "event");
    std::string payload = json_prop(args, "payload");
    emit_now(target, event, payload);
    return ok_json("null");
  }
  if (op == "app|name") return ok_json(text_util::json_quoted(cfg.app.name));
  if (op == "app|version") return ok_json(text_util::json_quoted(cfg.app.version));
  if (op == "app|identifier") return ok_json(text_util::json_quoted(cfg.app.identifier));

  GtkWindow* w = toplevel_of(v.view);
  if (!op.starts_with("window|")) return std::nullopt;
  if (!w) return fail("the page has no window");
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  const std::string name = op.substr(7);
  if (name == "hide") {
    gtk_widget_hide(GTK_WIDGET(w));
    return ok_json("null");
  }
  if (name == "set_position") {
    gtk_window_move(w, static_cast<int>(std::lround(number_prop(args, "x"))),
                    static_cast<int>(std::lround(number_prop(args, "y"))));
    return ok_json("null");
  }
  if (name == "set_size") {
    int width = static_cast<int>(std::lround(number_prop(args, "width")));
    int height = static_cast<int>(std::lround(number_prop(args, "height")));
    if (width < 1 || height < 1 || width > 100000 || height > 100000) return fail("invalid window size");
    gtk_window_resize(w, width, height);
    return ok_json("null");
  }
  if (name == "outer_position" || name == "inner_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return ok_json("{\"x\":" + std::to_string(x * scale) + ",\"y\":" + std::to_string(y * scale) + "}");
  }
  if (name == "outer_size" || name == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return ok_json("{\"width\":" + std::to_string(width * scale) + ",\"height\":" + std::to_string(height * scale) +
                   "}");
  }
  if (name == "current_monitor" || name == "primary_monitor") {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* m = name == "primary_monitor" || !gw ? gdk_display_get_primary_monitor(d)
                                                     : gdk_display_get_monitor_at_window(d, gw);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return ok_json(monitor_json(m, scale));
  }
  if (name == "available_monitors") {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
    std::string list = "[";
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
      list += (i ? "," : "") + monitor_json(gdk_display_get_monitor(d, i), scale);
    return ok_json(list + "]");
  }
  if (name == "scale_factor") return ok_json(std::to_string(scale));
  if (name == "is_visible") return ok_json(gtk_widget_get_visible(GTK_WIDGET(w)) ? "true" : "false");
  if (name == "is_focused") return ok_json(gtk_window_is_active(w) ? "true" : "false");
  if (name == "title") {
    const char* t = gtk_window_get_title(w);
    return ok_json(text_util::json_quoted(t ? t : ""));
  }
  if (name == "start_dragging" || name == "start_resize_dragging") {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (name == "start_dragging") {
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    } else {
      static const std::map<std::string, GdkWindowEdge> edges = {{"East", GDK_WINDOW_EDGE_EAST},
                                                                 {"West", GDK_WINDOW_EDGE_WEST},
                                                                 {"North", GDK_WINDOW_EDGE_NORTH},
                                                                 {"South", GDK_WINDOW_EDGE_SOUTH},
                                                                 {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
                                                                 {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
                                                                 {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
                                                                 {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
      auto e = edges.find(string_prop(args, "direction"));
      if (e == edges.end()) return fail("unknown resize direction");
      gtk_window_begin_resize_drag(w, e->second, 1, x, y, GDK_CURRENT_TIME);
    }
    return ok_json("null");
  }
  if (name == "set_ignore_cursor_events") {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gw) return fail("the window is not realized");
    JSCValue* ignore = jsc_value_object_get_property(args, "ignore");
    bool on = ignore && jsc_value_to_boolean(ignore);
    if (ignore) g_object_unref(ignore);
    if (on) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gw, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    }
    return ok_json("null");
  }
  return std::nullopt;
}

void WebKitPageBridge::Core::on_message(std::uint64_t view_id, JSCValue* msg) {
  auto it = views.find(view_id);
  if (it == views.end() || !jsc_value_is_object(msg)) return;
  const View& v = it->second;
  const std::string kind = string_prop(msg, "kind");
  const double call_id = number_prop(msg, "id", -1);
  if (call_id < 0) return;
  const bool local = is_local(v.view);

  if (kind == "invoke") {
    auto responder = std::make_shared<Responder>(shared_from_this(), view_id, v.page, call_id);
    if (!local) {
      // Only the application's own pages reach the core.
      responder->reject(text_util::json_quoted("calls are accepted only from the application's pages"));
      return;
    }
    PageCall call;
    call.window_label = v.label;
    call.command = string_prop(msg, "cmd");
    if (has_prop(msg, "bytes")) {
      std::string b64 = string_prop(msg, "bytes");
      if (b64.size() > kMaxMessageBytes) return responder->reject(text_util::json_quoted("call payload too large"));
      auto bytes = base64_decode(b64);
      if (!bytes) return responder->reject(text_util::json_quoted("malformed byte payload"));
      call.payload_bytes = std::move(*bytes);
    } else {
      std::string args = string_prop(msg, "args");
      if (args.size() > kMaxMessageBytes) return responder->reject(text_util::json_quoted("call payload too large"));
      call.payload_json = std::move(args);
    }
    std::string name = call.command;
    bool handled = cfg.on_call && cfg.on_call(std::move(call), responder);
    if (!handled) responder->reject(text_util::json_quoted("command " + name + " not found"));
    return;
  }

  if (kind == "shell") {
    const std::string op = string_prop(msg, "op");
    std::optional<std::string> refusal = cfg.access
                                             ? cfg.access(op, v.label, local)
                                             : std::optional<std::string>("Command " + op + " not allowed by ACL");
    if (refusal) {
      reply(view_id, call_id, false, text_util::json_quoted(*refusal), "{}");
      return;
    }
    std::string args_text = string_prop(msg, "args");
    if (args_text.size() > kMaxMessageBytes) {
      reply(view_id, call_id, false, text_util::json_quoted("call payload too large"), "{}");
      return;
    }
    std::optional<ShellAnswer> answer;
    if (cfg.on_shell) answer = cfg.on_shell(ShellCall{v.label, op, args_text});
    if (!answer) {
      JSCValue* args = jsc_value_new_from_json(jsc_value_get_context(msg),
                                               args_text.empty() ? "{}" : args_text.c_str());
      if (!args || !jsc_value_is_object(args)) {
        if (args) g_object_unref(args);
        args = jsc_value_new_object(jsc_value_get_context(msg), nullptr, nullptr);
      }
      if (op == "dialog|open" && cfg.dialogs) {
        open_dialog(view_id, call_id, args);  // answered when the dialog closes
        g_object_unref(args);
        return;
      }
      answer = builtin_shell(v, op, args);
      g_object_unref(args);
    }
    if (!answer) answer = fail("operation " + op + " is not available");
    reply(view_id, call_id, answer->ok, answer->json, "{}");
    if (op == "event|listen" && answer->ok) {
      JSCValue* args = jsc_value_new_from_json(jsc_value_get_context(msg),
                                               args_text.empty() ? "{}" : args_text.c_str());
      const std::string event = args && jsc_value_is_object(args) ? string_prop(args, "event") : std::string();
      if (args) g_object_unref(args);
      release_held(view_id, event);
    }
  }
}

void WebKitPageBridge::Core::open_dialog(std::uint64_t view_id, double call_id, JSCValue* args) {
  View& v = views.at(view_id);
  OpenFileOptions o;
  std::string error;
  if (!open_options(args, o, error)) return reply(view_id, call_id, false, text_util::json_quoted(error), "{}");
  if (auto bad = invalid_open_options(o)) return reply(view_id, call_id, false, text_util::json_quoted(*bad), "{}");
  if (v.dialog_open)
    return reply(view_id, call_id, false, text_util::json_quoted("a file dialog is already open"), "{}");
  v.dialog_open = true;
  const bool multiple = o.multiple;
  cfg.dialogs->open_files(v.label, std::move(o),
                          [weak = weak_from_this(), view_id, call_id, page = v.page,
                           multiple](std::optional<std::vector<std::string>> paths) {
                            auto core = weak.lock();
                            if (!core) return;
                            auto it = core->views.find(view_id);
                            if (it == core->views.end()) return;
                            it->second.dialog_open = false;
                            core->reply(view_id, call_id, true, open_answer_json(paths, multiple), "{}", page);
                          });
}

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto core = static_cast<std::weak_ptr<WebKitPageBridge::Core>*>(data)->lock();
  const char* path = webkit_uri_scheme_request_get_path(request);
  PageAsset asset;
  std::string error = "the application is shutting down";
  if (core && core->cfg.assets && core->cfg.assets(path ? path : "/", asset, error)) {
    const bool html = asset.content_type == "text/html";
    GBytes* bytes = g_bytes_new(asset.bytes.data(), asset.bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.bytes.size()));
    std::string type = asset.content_type + (html || asset.content_type.starts_with("text/") ? "; charset=utf-8" : "");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Headers replace the response's own, so only pages carry them (scripts keep their type).
    if (html) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", core->csp.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  log::error(kLogTarget, "[bridge] no page for {}: {}", path ? path : "", error);
  std::string body = "Not found: " + std::string(path ? path : "");
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !u.starts_with("orvo://")) {
    // Pages open outside addresses through the open_external_url command, never in place.
    log::warn(kLogTarget, "[bridge] navigation blocked: {}", u.substr(0, 200));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

WebKitPageBridge::WebKitPageBridge(WebKitWebContext* context, WebKitBridgeConfig config)
    : core_(std::make_shared<Core>()) {
  core_->cfg = std::move(config);
  core_->csp =
      "default-src 'self' orvo:; script-src 'self' orvo:" +
      (core_->cfg.script_hashes.empty() ? std::string() : " " + core_->cfg.script_hashes) +
      "; style-src 'self' orvo: 'unsafe-inline'; img-src 'self' orvo: data: blob:; media-src 'self' orvo: data: blob:; "
      "font-src 'self' orvo: data:; connect-src 'self' orvo:; object-src 'none'; base-uri 'self'; form-action 'none'; "
      "frame-src 'none'";
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "orvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "orvo");
  webkit_web_context_register_uri_scheme(context, "orvo", on_scheme_request, new std::weak_ptr<Core>(core_),
                                         [](gpointer d) { delete static_cast<std::weak_ptr<Core>*>(d); });
}

WebKitPageBridge::~WebKitPageBridge() = default;

WebKitWebView* WebKitPageBridge::new_view(WebKitWebContext* context, WebKitWebView* related, WebKitSettings* settings) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  GObject* obj;
  if (related)
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm, "settings",
                                settings ? settings : webkit_web_view_get_settings(related), nullptr));
  else if (settings)
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, "settings",
                                settings, nullptr));
  else
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  return WEBKIT_WEB_VIEW(obj);
}

void WebKitPageBridge::attach(WebKitWebView* view, const std::string& label) {
  const std::uint64_t id = core_->next_view++;
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  if (!webkit_user_content_manager_register_script_message_handler(ucm, "orvo"))
    throw std::logic_error("each page view needs its own user content manager (WebKitPageBridge::new_view)");
  Core::View& entry = core_->views[id];
  entry.view = view;
  entry.label = label;

  std::string script = linux_bridge::kPageScript;
  script.replace(script.find("@LABEL@"), 7, text_util::json_quoted(label));
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  g_signal_connect_data(
      ucm, "script-message-received::orvo",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* tag = static_cast<HandlerTag*>(data);
        if (auto core = tag->core.lock()) core->on_message(tag->view_id, webkit_javascript_result_get_js_value(result));
      }),
      new HandlerTag{core_, id}, [](gpointer data, GClosure*) { delete static_cast<HandlerTag*>(data); },
      GConnectFlags(0));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
        auto* tag = static_cast<HandlerTag*>(data);
        if (load != WEBKIT_LOAD_STARTED) return;
        if (auto core = tag->core.lock()) core->page_started(tag->view_id);
      }),
      new HandlerTag{core_, id}, [](gpointer data, GClosure*) { delete static_cast<HandlerTag*>(data); },
      GConnectFlags(0));
  // The page hears its window move and resize ("window-moved" {x,y}, "window-resized"
  // {width,height}, physical pixels) once the view sits in a window.
  auto watch = +[](GtkWidget* widget, GtkWidget*, gpointer data) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (!GTK_IS_WINDOW(top) || g_object_get_data(G_OBJECT(top), "orvo-watched")) return;
    g_object_set_data(G_OBJECT(top), "orvo-watched", GINT_TO_POINTER(1));
    auto* tag = static_cast<HandlerTag*>(data);
    auto on_configure = +[](GtkWidget* win, GdkEventConfigure* ev, gpointer d) -> gboolean {
      auto* t = static_cast<HandlerTag*>(d);
      auto core = t->core.lock();
      if (!core) return FALSE;
      const int scale = gtk_widget_get_scale_factor(win);
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(win), &x, &y);
      auto& last = core->geometry[t->view_id];
      if (last[0] != x || last[1] != y)
        core->run_js(t->view_id, "window.__ORVO_IPC__&&window.__ORVO_IPC__.event(\"window-moved\",{\"x\":" +
                                     std::to_string(x * scale) + ",\"y\":" + std::to_string(y * scale) + "})");
      if (last[2] != ev->width || last[3] != ev->height)
        core->run_js(t->view_id, "window.__ORVO_IPC__&&window.__ORVO_IPC__.event(\"window-resized\",{\"width\":" +
                                     std::to_string(ev->width * scale) +
                                     ",\"height\":" + std::to_string(ev->height * scale) + "})");
      last = {x, y, ev->width, ev->height};
      return FALSE;
    };
    g_signal_connect_data(
        top, "configure-event", G_CALLBACK(on_configure), new HandlerTag{tag->core, tag->view_id},
        [](gpointer d, GClosure*) { delete static_cast<HandlerTag*>(d); }, GConnectFlags(0));
  };
  g_signal_connect_data(
      view, "hierarchy-changed", G_CALLBACK(watch), new HandlerTag{core_, id},
      [](gpointer d, GClosure*) { delete static_cast<HandlerTag*>(d); }, GConnectFlags(0));
  {
    HandlerTag now{core_, id};
    watch(GTK_WIDGET(view), nullptr, &now);
  }
  g_object_weak_ref(
      G_OBJECT(view),
      [](gpointer data, GObject*) {
        auto* tag = static_cast<HandlerTag*>(data);
        if (auto core = tag->core.lock()) {
          core->views.erase(tag->view_id);
          core->geometry.erase(tag->view_id);
        }
        delete tag;
      },
      new HandlerTag{core_, id});
}

std::string WebKitPageBridge::page_url(std::string_view page) { return "orvo://app/" + std::string(page); }

void WebKitPageBridge::emit(const std::string& target_label, const std::string& event, std::string payload_json) {
  core_->post([core = core_, target_label, event, payload = std::move(payload_json)] {
    core->emit_now(target_label, event, payload);
  });
}

const std::string& WebKitPageBridge::content_security_policy() const { return core_->csp; }

}  // namespace app_lib::platform
