#pragma once
// Command bodies over the settings file and the live worker configuration: pomodoro, notice,
// nudge, recording start, onboarding, goal check, user profile, capture control, the data folder
// and the own LLM endpoint.
//
// Every change of settings.json is one storage::update_settings cycle (the one settings lock from
// load to save), so overlapping setters never lose each other's members. The settings lock is
// always taken before the worker configuration's, never the other way round. Replies are compact
// JSON; an error's message is the reply text.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "http/http_client.h"
#include "account/keychain.h"
#include "settings/nudge_settings.h"
#include "settings/settings_records.h"
#include "settings/settings_file.h"
#include "capture/capture_health.h"
#include "capture/worker_config.h"
#include "sqlite/key_source.h"

namespace app_lib::settings_commands {

// Sends `event` with a JSON payload to the window `label`; delivery failures are the sender's.
using Emit = std::function<void(const std::string& label, const std::string& event, const std::string& payload)>;

// ---- settings groups ----
std::string get_pomodoro_settings();
// Also stores the live data folder and capture interval.
Res<std::string> save_pomodoro_settings(const SharedWorkerConfig& cfg, const PomodoroSettings& settings,
                                        const Emit& emit);
std::string get_notice_settings();
Res<std::string> set_notice_settings(const NoticeSettings& settings, const Emit& emit);
std::string get_recording_start_settings();
// remind_after_min is stored within 1..60.
Res<std::string> set_recording_start_settings(RecordingStartSettings settings);
std::string get_onboarding_state();
Res<std::string> set_onboarding_state(const OnboardingState& state);
std::string get_auto_goal_check();
Res<std::string> set_auto_goal_check(bool enabled);
// Saves, then hands the settings to the running engine (not on a failed save).
Res<std::string> set_nudge_settings(const nudge_engine::NudgeSettings& settings,
                                    const std::function<void(const nudge_engine::NudgeSettings&)>& apply);
std::string get_user_profile();
// Keeps a given created_at (else now) and stamps updated_at.
Res<std::string> save_user_profile(UserProfile profile, const Clock& clock = system_clock());

// ---- capture control ----
// `refresh_tray` may be empty (no tray).
std::string start_capture(SharedWorkerConfig& cfg, std::atomic<bool>& capture_seen,
                          const std::function<void()>& refresh_tray);
std::string stop_capture(SharedWorkerConfig& cfg, const std::function<void()>& refresh_tray);
// `health` (may be null) adds why recording does not save, or waits while the display sleeps.
std::string get_status(const SharedWorkerConfig& cfg, const capture_health::Health* health);
std::string get_capture_mode(const SharedWorkerConfig& cfg);
Res<std::string> set_capture_mode(SharedWorkerConfig& cfg, CaptureMode mode);
// Refuses 0, which would capture without pausing.
Res<std::string> set_interval(SharedWorkerConfig& cfg, uint64_t seconds);
Res<std::string> set_storage_limit(SharedWorkerConfig& cfg, uint64_t gb);
// Creates the folder (0700), saves it, and only after a successful save switches the live folder.
// Switches the live data folder to `path` once it is saved. Refused: a folder accept_data_dir
// refuses (its databases are checked with `keys`), and a folder another ORVO.AI process uses. The
// process's claim on the data folder moves with it.
Res<std::string> set_data_dir(SharedWorkerConfig& cfg, std::string_view path, const sqlite::KeySource& keys);

// ---- own LLM endpoint ----
// The key is never answered in clear: `api_key` is masked and `api_key_set` tells whether one is
// stored.
std::string get_llm_settings(const keychain::Deps& deps);
// Absent arguments leave their value; an empty text removes it. A key in the mask's form leaves
// the stored key. A key the secret store refuses (a locked keyring) fails with the store's error
// and changes nothing.
Res<std::string> update_byok_settings(const keychain::Deps& deps, const std::optional<std::string>& api_url,
                                      const std::optional<std::string>& model,
                                      const std::optional<std::string>& api_key);
Res<std::string> disable_byok(const keychain::Deps& deps);
// Lists the endpoint's models with the given address and key (8 s time-out):
// {"ok":…,"error":code or null,"model_count":n or null}. Never fails. An absent key, or one in the
// mask's form, tests the stored key. The key is sent only to an address http::check_credential_url
// accepts: "url_invalid" for one that does not parse, "url_insecure" for any other refusal.
std::string validate_llm_key(const keychain::Deps& deps, std::string_view api_url,
                             const std::optional<std::string>& api_key, const http::CallContext& ctx = {});
// What get_llm_settings shows for a stored key: bullets and at most its last four characters.
std::string mask_secret(std::string_view key);
// Whether a key text is such a mask.
bool is_masked_secret(std::string_view key);

}  // namespace app_lib::settings_commands
