#include "capture/active_window.h"

#include <charconv>

#include "base/text_util.h"

namespace app_lib::active_window {
using text_util::trim_unicode;

void AppNames::set_entries(std::vector<desktop_entries::DesktopEntry> entries) {
  std::lock_guard lk(mu_);
  entries_ = std::move(entries);
  fixed_ = true;
}

AppNames::Resolved AppNames::resolve(const std::string& wm_class) {
  std::lock_guard lk(mu_);
  auto now = std::chrono::steady_clock::now();
  if (!fixed_ && (!scanned_ || now - *scanned_ >= refresh_)) {
    entries_ = desktop_entries::scan();
    scanned_ = now;
  }
  // The entry's own class is used as the identifier, so that the installed-application list and
  // the capture loop name an application alike.
  if (auto* e = desktop_entries::match_wm_class(entries_, wm_class)) return {desktop_entries::wm_class_of(*e), e->name};
  return {wm_class, wm_class};
}

FrontmostProbe query_frontmost_app(platform::WindowSystem& ws, AppNames& names) {
  FrontmostProbe p;
  p.window = ws.active_window();
  if (!p.window) return p;
  if (auto pid = ws.window_pid(*p.window)) p.pid = std::to_string(*pid);
  if (auto cls = ws.window_class(*p.window); cls && !cls->empty()) {
    auto r = names.resolve(*cls);
    p.app_class = r.id;
    p.name = r.name;
  }
  return p;
}

std::optional<std::string> query_window_title(platform::WindowSystem& ws, platform::WindowId window) {
  auto t = ws.window_title(window);
  if (!t) return std::nullopt;
  std::string s(trim_unicode(text_util::utf8_lossy(*t)));
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<uint32_t> parse_pid(std::string_view text) {
  std::string_view s = trim_unicode(text);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint32_t> frontmost_pid(platform::WindowSystem& ws) {
  auto w = ws.active_window();
  if (!w) return std::nullopt;
  auto pid = ws.window_pid(*w);
  if (!pid) return std::nullopt;
  return parse_pid(std::to_string(*pid));
}

std::string sanitize_app_name(std::string_view raw) {
  std::string_view s = trim_unicode(raw);
  while (!s.empty() && (s.front() == '{' || s.front() == '"' || s.front() == ',' || s.front() == ' '))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == '}' || s.back() == '"')) s.remove_suffix(1);
  s = s.substr(0, s.find(','));
  // the first of several quoted names still ends in its closing quote
  while (!s.empty() && (s.back() == '}' || s.back() == '"')) s.remove_suffix(1);
  s = trim_unicode(s);
  return s.empty() ? std::string("Unknown") : std::string(s);
}

FrontmostApp read_frontmost_app(platform::WindowSystem& ws, const FrontmostProbe& probe) {
  FrontmostApp app;
  if (probe.app_class && !probe.app_class->empty() && probe.app_class->find_first_of(",{\n") == std::string::npos)
    app.app_id = AppIdentifier{AppIdentifier::Kind::WmClass, *probe.app_class};
  app.name = probe.name && !probe.name->empty() ? sanitize_app_name(*probe.name) : std::string("Unknown");
  if (probe.pid) app.pid = parse_pid(*probe.pid);
  app.window = probe.window;
  if (probe.window) app.window_title = query_window_title(ws, *probe.window).value_or("");
  return app;
}

void activate_app(platform::WindowSystem& ws, AppNames& names, const std::string& name) {
  if (name.empty()) return;
  auto wins = ws.list_windows();
  if (!wins) return;
  const platform::WindowInfo* best = nullptr;
  for (auto& w : *wins) {
    if (w.app_name.empty()) continue;
    if (w.app_name != name && names.resolve(w.app_name).name != name) continue;
    if (!best || w.z.value_or(INT32_MIN) >= best->z.value_or(INT32_MIN)) best = &w;
  }
  if (best) ws.activate_window(best->id);
}

void remember_frontmost_app(platform::WindowSystem& ws, AppNames& names, const std::string& own_name,
                            PreviousFrontmost& slot) {
  auto probe = query_frontmost_app(ws, names);
  if (!probe.name || probe.name->empty()) return;
  std::string cleaned = sanitize_app_name(*probe.name);
  if (cleaned == own_name) return;
  std::lock_guard lk(slot.mu);
  slot.name = std::move(cleaned);
}

}  // namespace app_lib::active_window
