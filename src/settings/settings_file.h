#pragma once
// The settings file and the user profile (the data folder itself: data_dir.h).
//
// Nothing is cached: every use loads the file afresh. A change is a load-change-save cycle that
// must go through `update_settings` (or `update_user_profile`), which holds one process-wide lock
// from the load to the save so that overlapping cycles do not lose each other's changes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "apps/app_identifier.h"
#include "json/atomic_io.h"
#include "base/error.h"
#include "settings/data_dir.h"
#include "settings/nudge_settings.h"
#include "settings/settings_records.h"
#include "settings/surface_settings.h"

namespace app_lib {

// The settings file `settings.json`: 41 members, in file order.
struct AppSettings {
  std::optional<std::string> data_dir;
  std::optional<std::uint64_t> interval_secs;
  std::optional<PomodoroSettings> pomodoro;
  std::optional<std::string> hotkey_text;
  std::optional<std::string> hotkey_voice;
  std::optional<std::string> hotkey_pomodoro;
  std::optional<std::string> hotkey_entities;
  std::optional<std::string> hotkey_transcriber;
  std::optional<std::string> hotkey_notice;
  std::optional<std::string> hotkey_surface;
  std::optional<std::string> transcriber_language;
  std::optional<std::string> transcriber_input_device;
  std::optional<std::string> voice_notes_language;
  std::optional<bool> voice_inbox_enabled;
  std::optional<std::string> voice_inbox_path;
  std::optional<std::uint64_t> voice_inbox_interval_secs;
  bool tovra_activated = false;
  std::optional<LlmSettings> llm;
  std::optional<std::uint64_t> max_storage_gb;
  std::optional<std::string> backend_url;
  std::optional<std::string> google_client_id;
  PrivacyMode privacy_mode = PrivacyMode::Blacklist;
  std::vector<AppIdentifier> blocked_apps;
  std::vector<AppIdentifier> allowed_apps;
  bool auto_goal_check = false;
  std::optional<nudge_engine::NudgeSettings> nudge;
  CaptureMode capture_mode = CaptureMode::ActiveWindow;
  std::optional<std::uint16_t> mcp_port;
  std::optional<bool> mcp_writes_enabled;
  std::optional<bool> mcp_enabled;
  std::optional<OnboardingState> onboarding;
  std::optional<RecordingStartSettings> recording_start;
  std::optional<bool> first_run_setup_done;
  std::optional<bool> mcp_ever_enabled;
  std::optional<bool> had_successful_login;
  std::optional<bool> first_results_notified;
  std::optional<bool> activation_reported;
  std::optional<std::uint32_t> hourly_jitter_secs;
  std::optional<surface::settings::SurfaceSettings> surface;
  std::optional<NoticeSettings> notice;
  std::optional<ModelHostSettings> model_host;
  // Threads one embedding inference uses; unset or 0: min(4, cores / 2).
  std::optional<std::uint32_t> embedding_threads;
  // The main window's model dialog was closed with Skip: it does not open by itself again.
  std::optional<bool> model_setup_skipped;

  bool operator==(const AppSettings&) const = default;
};

// The user's self-description for prompts, `user_profile.json`.
struct UserProfile {
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  bool setup_dismissed = false;
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::string> company_type;
  std::optional<std::vector<std::string>> main_tasks;
  std::optional<std::string> work_context;
  std::optional<std::uint8_t> work_hours_start;
  std::optional<std::uint8_t> work_hours_end;
  std::optional<std::string> focus_goal;
  std::optional<std::string> about;

  bool operator==(const UserProfile&) const = default;
};

// Object form: an absent member takes its default (optional members unset). Positional form:
// `data_dir`, `interval_secs` and `hotkey_surface` must be present, later values may be missing.
constexpr auto json_record(AppSettings*) {
  using json::field;
  using R = AppSettings;
  return json::record<R>(
      "AppSettings", field("data_dir", &R::data_dir), field("interval_secs", &R::interval_secs),
      field("pomodoro", &R::pomodoro).or_default(), field("hotkey_text", &R::hotkey_text).or_default(),
      field("hotkey_voice", &R::hotkey_voice).or_default(), field("hotkey_pomodoro", &R::hotkey_pomodoro).or_default(),
      field("hotkey_entities", &R::hotkey_entities).or_default(),
      field("hotkey_transcriber", &R::hotkey_transcriber).or_default(),
      field("hotkey_notice", &R::hotkey_notice).or_default(), field("hotkey_surface", &R::hotkey_surface),
      field("transcriber_language", &R::transcriber_language).or_default(),
      field("transcriber_input_device", &R::transcriber_input_device).or_default(),
      field("voice_notes_language", &R::voice_notes_language).or_default(),
      field("voice_inbox_enabled", &R::voice_inbox_enabled).or_default(),
      field("voice_inbox_path", &R::voice_inbox_path).or_default(),
      field("voice_inbox_interval_secs", &R::voice_inbox_interval_secs).or_default(),
      field("tovra_activated", &R::tovra_activated).or_default(), field("llm", &R::llm).or_default(),
      field("max_storage_gb", &R::max_storage_gb).or_default(), field("backend_url", &R::backend_url).or_default(),
      field("google_client_id", &R::google_client_id).or_default(),
      field("privacy_mode", &R::privacy_mode).or_default(), field("blocked_apps", &R::blocked_apps).or_default(),
      field("allowed_apps", &R::allowed_apps).or_default(), field("auto_goal_check", &R::auto_goal_check).or_default(),
      field("nudge", &R::nudge).or_default(), field("capture_mode", &R::capture_mode).or_default(),
      field("mcp_port", &R::mcp_port).or_default(), field("mcp_writes_enabled", &R::mcp_writes_enabled).or_default(),
      field("mcp_enabled", &R::mcp_enabled).or_default(), field("onboarding", &R::onboarding).or_default(),
      field("recording_start", &R::recording_start).or_default(),
      field("first_run_setup_done", &R::first_run_setup_done).or_default(),
      field("mcp_ever_enabled", &R::mcp_ever_enabled).or_default(),
      field("had_successful_login", &R::had_successful_login).or_default(),
      field("first_results_notified", &R::first_results_notified).or_default(),
      field("activation_reported", &R::activation_reported).or_default(),
      field("hourly_jitter_secs", &R::hourly_jitter_secs).or_default(), field("surface", &R::surface).or_default(),
      field("notice", &R::notice).or_default(), field("model_host", &R::model_host).or_default(),
      field("embedding_threads", &R::embedding_threads).or_default().skip_if_none(),
      field("model_setup_skipped", &R::model_setup_skipped).or_default().skip_if_none());
}

// Every member may be absent; only `setup_dismissed` has a declared default, so the positional
// form needs every other value up to the last one given.
constexpr auto json_record(UserProfile*) {
  using json::field;
  using R = UserProfile;
  return json::record<R>("UserProfile", field("created_at", &R::created_at), field("updated_at", &R::updated_at),
                         field("setup_dismissed", &R::setup_dismissed).or_default(), field("name", &R::name),
                         field("role", &R::role), field("company_type", &R::company_type),
                         field("main_tasks", &R::main_tasks), field("work_context", &R::work_context),
                         field("work_hours_start", &R::work_hours_start), field("work_hours_end", &R::work_hours_end),
                         field("focus_goal", &R::focus_goal), field("about", &R::about));
}

// What the repair of a damaged settings file leaves for the user (`settings_repair.json` beside
// the settings): the members that could not be read and took their defaults, and where the file
// as it was is kept. It stays until the user has seen it.
struct SettingsRepair {
  std::vector<std::string> reset;
  // The privacy mode or an application list among them (or a member whose name could not be
  // read): capture waits until the user has seen this.
  bool privacy = false;
  std::string saved_as;

  bool operator==(const SettingsRepair&) const = default;
};

constexpr auto json_record(SettingsRepair*) {
  using json::field;
  using R = SettingsRepair;
  return json::record<R>("SettingsRepair", field("reset", &R::reset).or_default(),
                         field("privacy", &R::privacy).or_default(), field("saved_as", &R::saved_as).or_default());
}

}  // namespace app_lib

namespace app_lib::storage {

// The longest path (data_dir, voice_inbox_path) and other text a settings member may hold; a
// longer one read from the file is dropped (logged, never copied around the app) and the member
// takes its default.
inline constexpr std::size_t kMaxSettingsPathBytes = 4096;
inline constexpr std::size_t kMaxSettingsTextBytes = 4096;
// The most entries a list or map member may hold (application lists, filters, the checklist).
inline constexpr std::size_t kMaxSettingsListEntries = 1000;

std::filesystem::path settings_path();
std::filesystem::path user_profile_path();

std::filesystem::path settings_repair_path();

// `read` is how the settings file is read (atomic_io::ReadFn); only tests pass another.

// Never fails: a missing or unreadable (logged) file gives the default record. A file that does
// not read whole (a hand-edited value of the wrong type, invalid UTF-8, a cut-off end) is repaired:
// every member that still reads is kept, the others take their defaults, the file as it was is
// kept beside it under a quarantine name, the repaired record replaces it, and a SettingsRepair
// tells the user which members were reset. A damaged file never widens what is recorded.
AppSettings load_settings(atomic_io::ReadFn read = &atomic_io::read_existing);

// The settings as far as `bytes` read: members that read are kept, the others keep their
// defaults and are named in `reset` (all of the table's members not seen when the text ends
// early). An application list is kept entry by entry.
struct SalvagedSettings {
  AppSettings settings;
  SettingsRepair repair;
};
SalvagedSettings salvage_settings(std::string_view bytes);

// The repair the user has not seen yet, if any.
std::optional<SettingsRepair> load_settings_repair();
// The user has seen it: removed.
Res<void> dismiss_settings_repair();
// True while a repair reset a privacy member and the user has not seen it: capture waits.
bool capture_held_by_settings_repair();

// Writes the whole record. Refuses a record that could not be read back (a non-finite surface
// threshold), a record with a member over its bound (a text over kMaxSettingsTextBytes or
// kMaxSettingsPathBytes, a list over kMaxSettingsListEntries: "{member} is too long: …"), and a
// settings file that exists but cannot be read (it is never overwritten).
Res<void> save_settings(const AppSettings& settings, atomic_io::ReadFn read = &atomic_io::read_existing);

// One load-change-save cycle under the process-wide settings lock. Fails without writing when
// the file exists but cannot be read, or when `change` fails. Answers the saved record.
// `change` returns void or Res<void>.
Res<AppSettings> update_settings_with(const std::function<Res<void>(AppSettings&)>& change,
                                      atomic_io::ReadFn read = &atomic_io::read_existing);
template <class F>
Res<AppSettings> update_settings(F&& change, atomic_io::ReadFn read = &atomic_io::read_existing) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, AppSettings&>>)
    return update_settings_with(
        [&](AppSettings& s) -> Res<void> {
          change(s);
          return {};
        },
        read);
  else
    return update_settings_with(std::function<Res<void>(AppSettings&)>(std::ref(change)), read);
}

// Holds the settings lock (the one every cycle above takes; it may be taken again inside) while
// it lives: for a change whose save and a live switch must be one step to every other setter.
std::unique_lock<std::recursive_mutex> lock_settings();

// Removes the temporary files of the settings, profile and repair files that a killed process
// left beside them (at start-up).
void remove_stale_temp_files();

// Never fails; as `load_settings` (texts over kMaxSettingsTextBytes are dropped).
UserProfile load_user_profile();
// Refuses a profile with a text over kMaxSettingsTextBytes or more than kMaxSettingsListEntries tasks.
Res<void> save_user_profile(const UserProfile& profile);
// A load-change-save cycle of the profile under its own process-wide lock.
Res<UserProfile> update_user_profile(const std::function<void(UserProfile&)>& change);

// The profile as labelled lines for prompts; empty when nothing is filled in.
std::string format_user_profile_for_llm(const UserProfile& profile);

}  // namespace app_lib::storage
