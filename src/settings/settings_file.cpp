#include "settings/settings_file.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/logging.h"
#include "json/atomic_io.h"

namespace app_lib::storage {
namespace {

// Held from load to save by every change of a file, so overlapping cycles of this process never
// lose each other's changes. Recursive: a change may save through the plain savers.
std::recursive_mutex& settings_lock() {
  static std::recursive_mutex m;
  return m;
}
std::recursive_mutex& profile_lock() {
  static std::recursive_mutex m;
  return m;
}

// A file that exists but cannot be read is never replaced: its content may still be good.
Res<void> check_replaceable(const std::filesystem::path& path, atomic_io::ReadFn read) {
  auto existing = read(path);
  if (!existing) {
    atomic_io::log_unreadable(path, existing.error());
    return unexpected(std::move(existing.error()).context("cannot read " + atomic_io::quoted(path) +
                                                           "; refusing to overwrite it"));
  }
  return {};
}

// Texts of the file are outside input: one of megabytes would be copied into every log line,
// worker configuration and reply that names it.
void drop_oversized_texts(AppSettings& s) {
  auto bound = [](std::optional<std::string>& v, const char* name, std::size_t max) {
    if (!v || v->size() <= max) return;
    log::warn("app_lib::storage", "[storage] settings member {} ignored: {} bytes, more than {}", name, v->size(), max);
    v.reset();
  };
  bound(s.data_dir, "data_dir", kMaxSettingsPathBytes);
  bound(s.voice_inbox_path, "voice_inbox_path", kMaxSettingsPathBytes);
  for (auto [v, name] : {std::pair{&s.hotkey_text, "hotkey_text"}, std::pair{&s.hotkey_voice, "hotkey_voice"},
                         std::pair{&s.hotkey_pomodoro, "hotkey_pomodoro"}, std::pair{&s.hotkey_entities, "hotkey_entities"},
                         std::pair{&s.hotkey_transcriber, "hotkey_transcriber"}, std::pair{&s.hotkey_notice, "hotkey_notice"},
                         std::pair{&s.hotkey_surface, "hotkey_surface"},
                         std::pair{&s.transcriber_language, "transcriber_language"},
                         std::pair{&s.transcriber_input_device, "transcriber_input_device"},
                         std::pair{&s.voice_notes_language, "voice_notes_language"},
                         std::pair{&s.backend_url, "backend_url"}, std::pair{&s.google_client_id, "google_client_id"}})
    bound(*v, name, kMaxSettingsTextBytes);
  if (s.llm) {
    bound(s.llm->api_url, "llm.api_url", kMaxSettingsTextBytes);
    bound(s.llm->model, "llm.model", kMaxSettingsTextBytes);
  }
}

}  // namespace

std::filesystem::path settings_path() { return data_dir() / "settings.json"; }
std::filesystem::path user_profile_path() { return data_dir() / "user_profile.json"; }

AppSettings load_settings(atomic_io::ReadFn read) {
  AppSettings s = atomic_io::read_json_or_default<AppSettings>(settings_path(), read);
  drop_oversized_texts(s);
  return s;
}

Res<void> save_settings(const AppSettings& settings, atomic_io::ReadFn read) {
  if (settings.surface && !std::isfinite(settings.surface->confidence_threshold))
    return unexpected(Error("confidence_threshold must be a finite number"));
  std::lock_guard lock(settings_lock());
  const auto path = settings_path();
  if (auto r = check_replaceable(path, read); !r) return r;
  return atomic_io::write_json_atomic(path, settings);
}

Res<AppSettings> update_settings_with(const std::function<Res<void>(AppSettings&)>& change,
                                     atomic_io::ReadFn read) {
  std::lock_guard lock(settings_lock());
  const auto path = settings_path();
  auto current = atomic_io::read_json_checked<AppSettings>(path, read);
  if (!current) {
    atomic_io::log_unreadable(path, current.error());
    return unexpected(std::move(current.error()).context("cannot read " + atomic_io::quoted(path)));
  }
  drop_oversized_texts(*current);
  if (auto r = change(*current); !r) return unexpected(std::move(r.error()));
  if (auto r = save_settings(*current, read); !r) return unexpected(std::move(r.error()));
  return std::move(*current);
}

std::unique_lock<std::recursive_mutex> lock_settings() { return std::unique_lock(settings_lock()); }

UserProfile load_user_profile() { return atomic_io::read_json_or_default<UserProfile>(user_profile_path()); }

Res<void> save_user_profile(const UserProfile& profile) {
  std::lock_guard lock(profile_lock());
  const auto path = user_profile_path();
  if (auto r = check_replaceable(path, &atomic_io::read_existing); !r) return r;
  return atomic_io::write_json_atomic(path, profile);
}

Res<UserProfile> update_user_profile(const std::function<void(UserProfile&)>& change) {
  std::lock_guard lock(profile_lock());
  const auto path = user_profile_path();
  auto current = atomic_io::read_json_checked<UserProfile>(path);
  if (!current) {
    atomic_io::log_unreadable(path, current.error());
    return unexpected(std::move(current.error()).context("cannot read " + atomic_io::quoted(path)));
  }
  change(*current);
  if (auto r = save_user_profile(*current); !r) return unexpected(std::move(r.error()));
  return std::move(*current);
}

std::string format_user_profile_for_llm(const UserProfile& p) {
  std::vector<std::string> lines;
  auto present = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  if (present(p.role)) lines.push_back("Role: " + *p.role);
  if (present(p.company_type)) lines.push_back("Employment type: " + *p.company_type);
  if (p.main_tasks) {
    std::string joined;
    for (const auto& t : *p.main_tasks) {
      if (t.empty()) continue;
      if (!joined.empty()) joined += ", ";
      joined += t;
    }
    if (!joined.empty()) lines.push_back("Main tasks: " + joined);
  }
  if (present(p.work_context)) lines.push_back("Work format: " + *p.work_context);
  std::optional<std::pair<unsigned, unsigned>> hours;
  if (p.work_hours_start)
    hours = {{*p.work_hours_start, p.work_hours_end ? *p.work_hours_end : 18u}};
  else if (p.work_hours_end)
    hours = {{9u, *p.work_hours_end}};
  if (hours)
    lines.push_back("Working hours: " + std::to_string(hours->first) + ":00\u2013" + std::to_string(hours->second) +
                    ":00");
  if (present(p.focus_goal)) lines.push_back("Goal: " + *p.focus_goal);
  if (present(p.about)) lines.push_back("About: " + *p.about);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace app_lib::storage
