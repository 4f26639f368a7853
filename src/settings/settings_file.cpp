#include "settings/settings_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/text_util.h"
#include "base/file_io.h"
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
    return unexpected(
        std::move(existing.error()).context("cannot read " + atomic_io::quoted(path) + "; refusing to overwrite it"));
  }
  return {};
}

// The bounds of the settings: texts of the file are outside input (one of megabytes would be
// copied into every log line, worker configuration and reply that names it, and parsed at every
// load). The reader drops a text over its bound; the writer refuses a record with any member over
// its bound, so no setter stores what the reader would drop.
template <class S>
auto bounded_texts(S& s) {
  using Text = std::conditional_t<std::is_const_v<S>, const std::optional<std::string>, std::optional<std::string>>;
  std::vector<std::tuple<Text*, const char*, std::size_t>> v = {
      {&s.data_dir, "data_dir", kMaxSettingsPathBytes},
      {&s.voice_inbox_path, "voice_inbox_path", kMaxSettingsPathBytes},
      {&s.hotkey_text, "hotkey_text", kMaxSettingsTextBytes},
      {&s.hotkey_voice, "hotkey_voice", kMaxSettingsTextBytes},
      {&s.hotkey_pomodoro, "hotkey_pomodoro", kMaxSettingsTextBytes},
      {&s.hotkey_entities, "hotkey_entities", kMaxSettingsTextBytes},
      {&s.hotkey_transcriber, "hotkey_transcriber", kMaxSettingsTextBytes},
      {&s.hotkey_notice, "hotkey_notice", kMaxSettingsTextBytes},
      {&s.hotkey_surface, "hotkey_surface", kMaxSettingsTextBytes},
      {&s.transcriber_language, "transcriber_language", kMaxSettingsTextBytes},
      {&s.transcriber_input_device, "transcriber_input_device", kMaxSettingsTextBytes},
      {&s.voice_notes_language, "voice_notes_language", kMaxSettingsTextBytes},
      {&s.backend_url, "backend_url", kMaxSettingsTextBytes},
      {&s.google_client_id, "google_client_id", kMaxSettingsTextBytes}};
  if (s.llm) {
    v.push_back({&s.llm->api_url, "llm.api_url", kMaxSettingsTextBytes});
    v.push_back({&s.llm->model, "llm.model", kMaxSettingsTextBytes});
  }
  if (s.model_host) v.push_back({&s.model_host->base_url, "model_host.base_url", kMaxSettingsTextBytes});
  return v;
}

void drop_oversized_texts(AppSettings& s) {
  for (auto [v, name, max] : bounded_texts(s)) {
    if (!*v || (*v)->size() <= max) continue;
    log::warn("app_lib::storage", "[storage] settings member {} ignored: {} bytes, more than {}", name, (*v)->size(),
              max);
    v->reset();
  }
}

std::string too_long(std::string_view name, std::size_t n, std::size_t max) {
  return fmt::format("{} is too long: {} bytes, at most {}", name, n, max);
}
std::string too_many(std::string_view name, std::size_t n, std::size_t max) {
  return fmt::format("{} has too many entries: {}, at most {}", name, n, max);
}

// A list of texts: its length and each entry within the bounds.
template <class List, class Text>
std::optional<std::string> list_over(std::string_view name, const List& list, Text text_of) {
  if (list.size() > kMaxSettingsListEntries) return too_many(name, list.size(), kMaxSettingsListEntries);
  for (const auto& e : list)
    if (const std::string& t = text_of(e); t.size() > kMaxSettingsTextBytes)
      return too_long(std::string(name) + " entry", t.size(), kMaxSettingsTextBytes);
  return std::nullopt;
}

std::optional<std::string> over_bounds(const AppSettings& s) {
  for (auto [v, name, max] : bounded_texts(s))
    if (*v && (*v)->size() > max) return too_long(name, (*v)->size(), max);
  const auto text = [](const std::string& t) -> const std::string& { return t; };
  const auto id = [](const AppIdentifier& a) -> const std::string& { return a.value; };
  if (auto e = list_over("blocked_apps", s.blocked_apps, id)) return e;
  if (auto e = list_over("allowed_apps", s.allowed_apps, id)) return e;
  if (s.nudge)
    if (auto e = list_over("nudge.ignore_apps", s.nudge->ignore_apps, text)) return e;
  if (s.surface) {
    if (auto e = list_over("surface.types_filter", s.surface->types_filter, text)) return e;
    if (s.surface->audio_source.size() > kMaxSettingsTextBytes)
      return too_long("surface.audio_source", s.surface->audio_source.size(), kMaxSettingsTextBytes);
  }
  if (s.notice)
    if (auto e = list_over("notice.types_filter", s.notice->types_filter, text)) return e;
  const auto key = [](const auto& kv) -> const std::string& { return kv.first; };
  const auto value = [](const auto& kv) -> const std::string& { return kv.second; };
  if (s.onboarding)
    if (auto e = list_over("onboarding.checklist", s.onboarding->checklist, key)) return e;
  if (s.model_host) {
    if (auto e = list_over("model_host.sha256", s.model_host->sha256, key)) return e;
    if (auto e = list_over("model_host.sha256", s.model_host->sha256, value)) return e;
  }
  return std::nullopt;
}

template <class P>
auto profile_texts(P& p) {
  using Text = std::conditional_t<std::is_const_v<P>, const std::optional<std::string>, std::optional<std::string>>;
  return std::vector<std::pair<Text*, const char*>>{{&p.name, "name"},
                                                    {&p.role, "role"},
                                                    {&p.company_type, "company_type"},
                                                    {&p.work_context, "work_context"},
                                                    {&p.focus_goal, "focus_goal"},
                                                    {&p.about, "about"}};
}

std::optional<std::string> profile_over_bounds(const UserProfile& p) {
  for (auto [v, name] : profile_texts(p))
    if (*v && (*v)->size() > kMaxSettingsTextBytes) return too_long(name, (*v)->size(), kMaxSettingsTextBytes);
  if (p.main_tasks)
    if (auto e = list_over("main_tasks", *p.main_tasks, [](const std::string& t) -> const std::string& { return t; }))
      return e;
  return std::nullopt;
}

void drop_oversized_profile_texts(UserProfile& p) {
  for (auto [v, name] : profile_texts(p)) {
    if (!*v || (*v)->size() <= kMaxSettingsTextBytes) continue;
    log::warn("app_lib::storage", "[storage] user profile member {} ignored: {} bytes, more than {}", name,
              (*v)->size(), kMaxSettingsTextBytes);
    v->reset();
  }
  if (p.main_tasks &&
      list_over("main_tasks", *p.main_tasks, [](const std::string& t) -> const std::string& { return t; })) {
    log::warn("app_lib::storage", "[storage] user profile member main_tasks ignored: over its bounds");
    p.main_tasks.reset();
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
    log::error(kTarget,
               "[settings] {} does not read whole ({}) and no copy of it could be kept ({}); it is left as it is",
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
  log::error(
      kTarget,
      "[settings] {} did not read whole ({}); kept every member that reads, reset: {}; the file as it was is kept as {}",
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
  if (auto over = over_bounds(settings)) return unexpected(Error(std::move(*over)));
  std::lock_guard lock(settings_lock());
  const auto path = settings_path();
  if (auto r = check_replaceable(path, read); !r) return r;
  return atomic_io::write_json_atomic(path, settings);
}

Res<AppSettings> update_settings_with(const std::function<Res<void>(AppSettings&)>& change, atomic_io::ReadFn read) {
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

void remove_stale_temp_files() {
  std::size_t n = 0;
  for (const auto& f : {settings_path(), user_profile_path(), settings_repair_path()})
    n += file_io::remove_stale_tmp_files(f);
  if (n) log::info(kTarget, "[settings] removed {} temporary files a killed process left", n);
}

UserProfile load_user_profile() {
  UserProfile p = atomic_io::read_json_or_default<UserProfile>(user_profile_path());
  drop_oversized_profile_texts(p);
  return p;
}

Res<void> save_user_profile(const UserProfile& profile) {
  if (auto over = profile_over_bounds(profile)) return unexpected(Error(std::move(*over)));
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
