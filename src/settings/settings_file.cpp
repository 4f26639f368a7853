#include "settings/settings_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/logging.h"
#include "base/text_util.h"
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
std::filesystem::path settings_repair_path() { return data_dir() / "settings_repair.json"; }

namespace {

constexpr std::string_view kTarget = "app_lib::storage";

bool is_privacy_member(std::string_view name) {
  return name == "privacy_mode" || name == "blocked_apps" || name == "allowed_apps";
}

// An application list entry by entry: what reads is kept.
bool salvage_app_list(std::string_view name, const json::Value& v, AppSettings& out) {
  if (!v.is_array()) return false;
  std::vector<AppIdentifier>& list = name == "blocked_apps" ? out.blocked_apps : out.allowed_apps;
  for (const json::Value& item : v.get_array())
    if (auto id = json::from_value<AppIdentifier>(item)) list.push_back(std::move(*id));
  return true;
}

// The whole record, or why it does not read.
Result<AppSettings, std::string> parse_whole(std::string_view bytes) {
  if (!text_util::is_valid_utf8(bytes)) return unexpected(std::string("stream did not contain valid UTF-8"));
  auto parsed = json::from_text<AppSettings>(bytes);
  if (!parsed) return unexpected(parsed.error().text());
  return std::move(*parsed);
}

// Keeps the file as it was, notes what was reset for the user, then replaces the file with what
// still reads. The settings lock is held. Without a kept copy nothing is replaced.
AppSettings repair_settings_file(const std::filesystem::path& path, std::string_view bytes, const std::string& why) {
  SalvagedSettings salvaged = salvage_settings(bytes);
  auto kept = atomic_io::keep_copy(path, bytes);
  if (!kept) {
    log::error(kTarget, "[settings] {} does not read whole ({}) and no copy of it could be kept ({}); it is left as it is",
               atomic_io::quoted(path), why, kept.error().to_string());
    return std::move(salvaged.settings);
  }
  SettingsRepair notice = std::move(salvaged.repair);
  notice.saved_as = kept->string();
  // A repair the user has not seen yet stays in the notice.
  if (auto earlier = load_settings_repair()) {
    for (auto& name : earlier->reset)
      if (std::find(notice.reset.begin(), notice.reset.end(), name) == notice.reset.end()) notice.reset.push_back(name);
    notice.privacy = notice.privacy || earlier->privacy;
  }
  // The notice first: were the process to end before it, the hold on capture would be lost.
  if (auto r = atomic_io::write_json_atomic(settings_repair_path(), notice, 0600); !r)
    log::error(kTarget, "[settings] cannot record the repair notice: {}", r.error().to_string());
  if (auto r = atomic_io::write_json_atomic(path, salvaged.settings); !r)
    log::error(kTarget, "[settings] cannot write the repaired settings: {}", r.error().to_string());
  std::string list;
  for (const auto& name : notice.reset) list += (list.empty() ? "" : ", ") + name;
  log::error(kTarget, "[settings] {} did not read whole ({}); kept every member that reads, reset: {}; the file as it was is kept as {}",
             atomic_io::quoted(path), why, list.empty() ? "none" : list, atomic_io::quoted(*kept));
  return std::move(salvaged.settings);
}

// The settings file read for use: the default when missing, repaired when damaged, an error when it
// exists but cannot be read.
Res<AppSettings> read_settings(const std::filesystem::path& path, atomic_io::ReadFn read) {
  auto bytes = read(path);
  if (!bytes) return unexpected(std::move(bytes.error()));
  if (!*bytes) return AppSettings{};
  if (auto whole = parse_whole(**bytes)) return std::move(*whole);
  std::lock_guard lock(settings_lock());
  // Read again under the lock: another load may have repaired it meanwhile.
  auto again = read(path);
  if (!again) return unexpected(std::move(again.error()));
  if (!*again) return AppSettings{};
  auto whole = parse_whole(**again);
  if (whole) return std::move(*whole);
  return repair_settings_file(path, **again, whole.error());
}

}  // namespace

SalvagedSettings salvage_settings(std::string_view bytes) {
  SalvagedSettings out;
  std::vector<size_t> masked;
  const std::string text = text_util::mask_invalid_utf8(bytes, '?', masked);
  auto damaged_at = [&](size_t from, size_t to) {
    for (size_t at : masked)
      if (at >= from && at < to) return true;
    return false;
  };
  struct Member {
    std::string name;
    json::Value value;
    bool damaged;
  };
  std::vector<Member> members;
  bool unknown_damaged = false;
  json::Reader r(text);
  const bool complete = r.read_map("struct AppSettings", [&](json::Reader::Map& m) {
    for (;;) {
      std::string_view key;
      const size_t key_at = r.offset();
      const int k = m.next_key(key);
      if (k <= 0) return k == 0;
      std::string name(key);
      const bool key_damaged = damaged_at(key_at, r.offset());
      if (!m.colon()) return false;
      const size_t from = r.offset();
      json::Value v;
      if (!r.read_value(v)) return false;
      if (key_damaged) {
        unknown_damaged = true;
        continue;
      }
      members.push_back({std::move(name), std::move(v), damaged_at(from, r.offset())});
    }
  }) && r.end();

  AppSettings& s = out.settings;
  std::vector<std::string>& reset = out.repair.reset;
  auto mark = [&](std::string_view name) {
    if (std::find(reset.begin(), reset.end(), name) == reset.end()) reset.emplace_back(name);
  };
  for (const auto& name : json::member_names<AppSettings>()) {
    int seen = 0;
    for (const auto& m : members) seen += m.name == name;
    if (seen == 0) {
      // Absent from a whole file means unset; absent from a cut-off one means lost.
      if (!complete) mark(name);
      continue;
    }
    if (seen > 1) {
      mark(name);
      continue;
    }
    const Member& m = *std::find_if(members.begin(), members.end(), [&](const Member& x) { return x.name == name; });
    json::Error e;
    if (!m.damaged && json::read_member(name, m.value, s, e) > 0) continue;
    mark(name);
    if (!m.damaged && (name == "blocked_apps" || name == "allowed_apps")) (void)salvage_app_list(name, m.value, s);
  }
  out.repair.privacy = unknown_damaged;
  for (const auto& name : reset) out.repair.privacy = out.repair.privacy || is_privacy_member(name);
  return out;
}

AppSettings load_settings(atomic_io::ReadFn read) {
  const auto path = settings_path();
  auto r = read_settings(path, read);
  if (!r) {
    atomic_io::log_unreadable(path, r.error());
    return AppSettings{};
  }
  AppSettings s = std::move(*r);
  drop_oversized_texts(s);
  return s;
}

std::optional<SettingsRepair> load_settings_repair() {
  auto bytes = atomic_io::read_existing(settings_repair_path());
  if (!bytes || !*bytes) return std::nullopt;
  auto notice = json::from_text<SettingsRepair>(**bytes);
  // A notice that does not read still says a repair happened: the user sees it, capture waits.
  if (!notice) return SettingsRepair{{}, true, {}};
  return std::move(*notice);
}

Res<void> dismiss_settings_repair() {
  std::error_code ec;
  std::filesystem::remove(settings_repair_path(), ec);
  if (ec) return unexpected(Error("cannot remove " + atomic_io::quoted(settings_repair_path()) + ": " + ec.message()));
  log::info(kTarget, "[settings] the user has seen the settings repair");
  return {};
}

bool capture_held_by_settings_repair() {
  auto notice = load_settings_repair();
  return notice && notice->privacy;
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
  auto current = read_settings(path, read);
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
