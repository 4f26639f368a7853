#include "settings/settings_file.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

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

}  // namespace

std::filesystem::path settings_path() { return data_dir() / "settings.json"; }
std::filesystem::path user_profile_path() { return data_dir() / "user_profile.json"; }

AppSettings load_settings(atomic_io::ReadFn read) {
  return atomic_io::read_json_or_default<AppSettings>(settings_path(), read);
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
  if (auto r = change(*current); !r) return unexpected(std::move(r.error()));
  if (auto r = save_settings(*current, read); !r) return unexpected(std::move(r.error()));
  return std::move(*current);
}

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
