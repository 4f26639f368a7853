#include "commands/settings_commands.h"

#include <filesystem>

#include "account/auth.h"
#include "analytics/llm/config.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "settings/data_dir.h"
#include "sqlite/db_conversion.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/permissions.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "json/json.h"

namespace app_lib::settings_commands {

namespace fs = std::filesystem;

namespace {

const std::string kNull = "null";

Res<std::string> save_with(const std::function<void(AppSettings&)>& change) {
  auto saved = storage::update_settings(change);
  if (!saved) return Unexpected<Error>{std::move(saved).error()};
  return kNull;
}

std::string path_text(const fs::path& p) { return text_util::utf8_lossy(p.native()); }

// The reply of `get_status`: members in name order.
struct Status {
  std::string capture_mode;
  std::string data_dir;
  std::optional<std::string> failing;  // while running: why records do not save
  uint64_t interval_secs = 0;
  uint64_t max_storage_gb = 0;
  std::string ocr_binary;
  std::optional<std::string> paused;  // while running: why nothing is captured now
  bool running = false;
};
constexpr auto json_record(Status*) {
  using json::field;
  return json::record<Status>(
      "Status", field("capture_mode", &Status::capture_mode), field("data_dir", &Status::data_dir),
      field("failing", &Status::failing), field("interval_secs", &Status::interval_secs),
      field("max_storage_gb", &Status::max_storage_gb), field("ocr_binary", &Status::ocr_binary),
      field("paused", &Status::paused), field("running", &Status::running));
}

// The reply of `get_llm_settings`.
struct LlmSettingsView {
  std::string api_url;
  std::string model;
  std::string api_key;  // masked
  bool api_key_set = false;
  bool byok_enabled = false;
};
constexpr auto json_record(LlmSettingsView*) {
  using json::field;
  using R = LlmSettingsView;
  return json::record<R>("LlmSettingsView", field("api_url", &R::api_url), field("model", &R::model),
                         field("api_key", &R::api_key), field("api_key_set", &R::api_key_set),
                         field("byok_enabled", &R::byok_enabled));
}

// The reply of `validate_llm_key`.
struct KeyCheck {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<uint64_t> model_count;
};
constexpr auto json_record(KeyCheck*) {
  using json::field;
  return json::record<KeyCheck>("KeyCheck", field("ok", &KeyCheck::ok), field("error", &KeyCheck::error),
                                field("model_count", &KeyCheck::model_count));
}

std::string stored_llm_key(const keychain::Deps& deps) { return auth::get_llm_api_key(auth::Context::over(deps)); }

constexpr std::string_view kMaskBullets = "••••••••";

std::string capture_mode_text(CaptureMode m) { return m == CaptureMode::FullScreen ? "full_screen" : "active_window"; }

}  // namespace

// ---- settings groups ----

std::string get_pomodoro_settings() {
  return json::to_text(storage::load_settings().pomodoro.value_or(PomodoroSettings{}));
}

Res<std::string> save_pomodoro_settings(const SharedWorkerConfig& cfg, const PomodoroSettings& settings,
                                        const Emit& emit) {
  auto r = save_with([&](AppSettings& s) {
    const WorkerConfig live = cfg.snapshot();
    s.data_dir = path_text(live.data_dir);
    s.interval_secs = live.interval_secs;
    s.pomodoro = settings;
  });
  if (!r) return r;
  if (emit) emit("pomodoro", "pomo-settings-updated", json::to_text(settings));
  log::info("app_lib", "Pomodoro settings saved");
  return r;
}

std::string get_notice_settings() { return json::to_text(storage::load_settings().notice.value_or(NoticeSettings{})); }

Res<std::string> set_notice_settings(const NoticeSettings& settings, const Emit& emit) {
  auto r = save_with([&](AppSettings& s) { s.notice = settings; });
  if (r && emit) emit("notice", "notice-settings-updated", json::to_text(settings));
  return r;
}

std::string get_recording_start_settings() {
  return json::to_text(storage::load_settings().recording_start.value_or(RecordingStartSettings{}));
}

Res<std::string> set_recording_start_settings(RecordingStartSettings settings) {
  if (settings.remind_after_min) settings.remind_after_min = std::clamp<uint64_t>(*settings.remind_after_min, 1, 60);
  auto r = save_with([&](AppSettings& s) { s.recording_start = settings; });
  if (!r) return r;
  static constexpr const char* kNames[] = {"Manual", "Auto", "Remind"};
  const std::string minutes = settings.remind_after_min ? "Some(" + std::to_string(*settings.remind_after_min) + ")"
                                                        : "None";
  log::info("app_lib", "Recording start mode = {}, remind_after_min = {}", kNames[int(settings.mode)], minutes);
  return r;
}

std::string get_onboarding_state() {
  return json::to_text(storage::load_settings().onboarding.value_or(OnboardingState{}));
}

Res<std::string> set_onboarding_state(const OnboardingState& state) {
  return save_with([&](AppSettings& s) { s.onboarding = state; });
}

std::string get_auto_goal_check() { return storage::load_settings().auto_goal_check ? "true" : "false"; }

Res<std::string> set_auto_goal_check(bool enabled) {
  auto r = save_with([&](AppSettings& s) { s.auto_goal_check = enabled; });
  if (r) log::info("app_lib", "auto_goal_check = {}", enabled ? "true" : "false");
  return r;
}

Res<std::string> set_nudge_settings(const nudge_engine::NudgeSettings& settings,
                                    const std::function<void(const nudge_engine::NudgeSettings&)>& apply) {
  auto r = save_with([&](AppSettings& s) { s.nudge = settings; });
  if (!r) return r;
  if (apply) apply(settings);
  log::info("app_lib", "Nudge settings updated");
  return r;
}

std::string get_user_profile() { return json::to_text(storage::load_user_profile()); }

Res<std::string> save_user_profile(UserProfile profile, const Clock& clock) {
  const int64_t now = clock.unix_seconds();
  if (!profile.created_at) profile.created_at = now;
  profile.updated_at = now;
  if (auto r = storage::save_user_profile(profile); !r) return Unexpected<Error>{std::move(r).error()};
  return kNull;
}

// ---- capture control ----

std::string start_capture(SharedWorkerConfig& cfg, std::atomic<bool>& capture_seen,
                          const std::function<void()>& refresh_tray) {
  cfg.update([](WorkerConfig& c) { c.recording = true; });
  capture_seen.store(true);
  log::info("app_lib", "Capture started");
  if (refresh_tray) refresh_tray();
  return kNull;
}

std::string stop_capture(SharedWorkerConfig& cfg, const std::function<void()>& refresh_tray) {
  cfg.update([](WorkerConfig& c) { c.recording = false; });
  log::info("app_lib", "Capture stopped");
  if (refresh_tray) refresh_tray();
  return kNull;
}

std::string get_status(const SharedWorkerConfig& cfg, const capture_health::Health* health) {
  const WorkerConfig c = cfg.snapshot();
  Status st{capture_mode_text(c.capture_mode), path_text(c.data_dir),     std::nullopt, c.interval_secs,
            c.max_storage_bytes >> 30,         path_text(c.ocrdemo_path), std::nullopt, c.recording};
  if (health && c.recording) {
    const capture_health::View v = health->view();
    st.failing = v.failing;
    if (v.display_asleep) st.paused = std::string(capture_health::kPausedAsleep);
  }
  return json::to_text(st);
}

std::string get_capture_mode(const SharedWorkerConfig& cfg) {
  return json::to_text(capture_mode_text(cfg.snapshot().capture_mode));
}

Res<std::string> set_capture_mode(SharedWorkerConfig& cfg, CaptureMode mode) {
  auto r = save_then_apply(
      cfg, [&](AppSettings& s) { s.capture_mode = mode; }, [&](WorkerConfig& c) { c.capture_mode = mode; });
  if (!r) return Unexpected<Error>{std::move(r).error()};
  log::info("app_lib", "Capture mode set to {}", mode == CaptureMode::FullScreen ? "FullScreen" : "ActiveWindow");
  return kNull;
}

Res<std::string> set_interval(SharedWorkerConfig& cfg, uint64_t seconds) {
  if (seconds == 0) return fail("Interval must be at least 1 second");
  auto r = save_then_apply(
      cfg,
      [&](AppSettings& s) {
        s.data_dir = path_text(cfg.snapshot().data_dir);
        s.interval_secs = seconds;
      },
      [&](WorkerConfig& c) { c.interval_secs = seconds; });
  if (!r) return Unexpected<Error>{std::move(r).error()};
  log::info("app_lib", "Interval set to {}s", seconds);
  return kNull;
}

Res<std::string> set_storage_limit(SharedWorkerConfig& cfg, uint64_t gb) {
  if (gb == 0 || gb > 500) return fail("Limit must be between 1 and 500 GB");
  auto r = save_then_apply(
      cfg,
      [&](AppSettings& s) {
        const WorkerConfig live = cfg.snapshot();
        s.data_dir = path_text(live.data_dir);
        s.interval_secs = live.interval_secs;
        s.max_storage_gb = gb;
      },
      [&](WorkerConfig& c) { c.max_storage_bytes = gb << 30; });
  if (!r) return Unexpected<Error>{std::move(r).error()};
  log::info("app_lib", "Storage limit set to {} GB", gb);
  return kNull;
}

Res<std::string> set_data_dir(SharedWorkerConfig& cfg, std::string_view path, const sqlite::KeySource& keys) {
  const fs::path dir{std::string(path)};
  if (path.empty() || !dir.is_absolute()) return fail("Path must be absolute");
  if (path.size() > storage::kMaxSettingsPathBytes) return fail("Path is too long");
  // A plain database there would be encrypted in place at the next start: only ours are taken.
  const storage::IsOurDatabase ours = [&](const fs::path& file) {
    return file.filename() == "records.db" ? db_conversion::check_ours(file, keys, "ocr_records", "records.db")
                                           : db_conversion::check_ours(file, keys, "daily_metrics", "analytics.db");
  };
  if (auto ok = storage::accept_data_dir(dir, ours); !ok) return Unexpected<Error>{std::move(ok).error()};
  std::optional<storage::DataDirClaim> claim;
  if (!storage::holds_data_dir(dir)) {
    auto taken = storage::DataDirClaim::take(dir);
    if (!taken) return Unexpected<Error>{std::move(taken).error()};
    claim = std::move(*taken);
  }
  // The live folder follows only a saved one, so a failed save leaves both on the old folder; and
  // it switches before the settings lock is let go, or a setter that copies the live folder into
  // the file could write the old one back in between.
  auto held = storage::lock_settings();
  auto r = save_with([&](AppSettings& s) {
    s.data_dir = std::string(path);
    s.interval_secs = cfg.snapshot().interval_secs;
  });
  if (!r) return r;
  cfg.update([&](WorkerConfig& c) { c.data_dir = dir; });
  held.unlock();
  if (claim) storage::hold_data_dir_claim(std::move(*claim));
  log::info("app_lib", "Data dir changed");
  return r;
}

// ---- own LLM endpoint ----

std::string mask_secret(std::string_view key) {
  if (key.empty()) return {};
  const std::u32string chars = text_util::to_u32(key);
  // Short keys show nothing of themselves.
  if (chars.size() < 12) return std::string(kMaskBullets);
  return std::string(kMaskBullets) + text_util::from_u32(std::u32string_view(chars).substr(chars.size() - 4));
}

bool is_masked_secret(std::string_view key) { return text_util::trim_unicode(key).starts_with(kMaskBullets); }

std::string get_llm_settings(const keychain::Deps& deps) {
  const AppSettings s = storage::load_settings();
  const std::string key = stored_llm_key(deps);
  LlmSettingsView v;
  if (s.llm) {
    v.api_url = s.llm->api_url.value_or("");
    v.model = s.llm->model.value_or("");
  }
  v.api_key = mask_secret(key);
  v.api_key_set = !key.empty();
  v.byok_enabled = s.llm && s.llm->byok_enabled ? *s.llm->byok_enabled : !key.empty();
  return json::to_text(v);
}

Res<std::string> update_byok_settings(const keychain::Deps& deps, const std::optional<std::string>& api_url,
                                      const std::optional<std::string>& model,
                                      const std::optional<std::string>& api_key) {
  // The mask stands for the stored key: storing it would replace the key with its own mask.
  if (api_key && !is_masked_secret(*api_key))
    if (auto stored = auth::set_llm_api_key(*api_key, auth::Context::over(deps)); !stored)
      return Unexpected<Error>{std::move(stored).error()};
  const bool enabled = !text_util::trim_unicode(stored_llm_key(deps)).empty();
  return save_with([&](AppSettings& s) {
    LlmSettings llm = s.llm.value_or(LlmSettings{});
    auto apply = [](std::optional<std::string>& field, const std::optional<std::string>& arg) {
      if (!arg) return;
      if (arg->empty())
        field.reset();
      else
        field = *arg;
    };
    apply(llm.api_url, api_url);
    apply(llm.model, model);
    llm.byok_enabled = enabled;
    s.llm = llm;
  });
}

std::string validate_llm_key(const keychain::Deps& deps, std::string_view api_url,
                             const std::optional<std::string>& api_key, const http::CallContext& ctx) {
  auto answer = [](bool ok, std::optional<std::string> error, std::optional<uint64_t> count) {
    return json::to_text(KeyCheck{ok, std::move(error), count});
  };
  // The page never holds the stored key: no key, or its mask, tests the stored one.
  const std::string given = !api_key || is_masked_secret(*api_key) ? stored_llm_key(deps) : *api_key;
  const std::string_view key = text_util::trim_unicode(given);
  if (key.empty()) return answer(false, "invalid_key", std::nullopt);
  const std::string_view url = text_util::trim_unicode(api_url);
  if (url.empty()) return answer(false, "url_required", std::nullopt);
  std::string base = analytics::llm::config::strip_chat_completions_suffix(url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Request req;
  req.url = base + "/models";
  // The same rule as every LLM call: the key leaves only for an address that may carry it.
  if (auto ok = http::check_credential_url(req.url); !ok)
    return answer(false, ok.error().malformed ? "url_invalid" : "url_insecure", std::nullopt);
  req.timeout = std::chrono::seconds(8);
  req.connect_timeout = std::chrono::seconds(8);
  req.headers.push_back({"Authorization", "Bearer " + std::string(key)});
  auto reply = ctx.client().send(req, ctx.cancel);
  if (!reply) return answer(false, "unreachable", std::nullopt);
  if (reply->success()) {
    std::optional<uint64_t> count;
    if (auto v = json::parse_value(reply->body); v && v->is_object()) {
      if (const json::Value* data = v->find("data"); data && data->is_array()) count = data->get_array().size();
    }
    return answer(true, std::nullopt, count);
  }
  if (reply->status == 404) return answer(false, "endpoint_missing", std::nullopt);
  if (reply->status == 401) return answer(false, "invalid_key", std::nullopt);
  return answer(false, "http_" + std::to_string(reply->status), std::nullopt);
}

Res<std::string> disable_byok(const keychain::Deps& deps) {
  auto r = save_with([](AppSettings& s) { s.llm = LlmSettings{std::nullopt, std::nullopt, false}; });
  if (!r) return r;
  (void)auth::set_llm_api_key("", auth::Context::over(deps));  // not reported to the page
  return r;
}

}  // namespace app_lib::settings_commands

// ---- the rows: each command of this wing and its body ----

namespace app_lib {

namespace {

namespace sc = settings_commands;
using ipc::json_reply;
using ipc::JsonText;
using ipc::need;

Res<JsonText> get_pomodoro_settings(const CommandContext&) { return JsonText{sc::get_pomodoro_settings()}; }
Res<JsonText> save_pomodoro_settings(const CommandContext& c, PomodoroSettings s) {
  return json_reply(sc::save_pomodoro_settings(worker_config(c), s, page_emit(c)));
}
Res<JsonText> get_notice_settings(const CommandContext&) { return JsonText{sc::get_notice_settings()}; }
Res<JsonText> set_notice_settings(const CommandContext& c, NoticeSettings s) {
  return json_reply(sc::set_notice_settings(s, page_emit(c)));
}
Res<JsonText> get_recording_start_settings(const CommandContext&) {
  return JsonText{sc::get_recording_start_settings()};
}
Res<JsonText> set_recording_start_settings(const CommandContext&, RecordingStartSettings s) {
  return json_reply(sc::set_recording_start_settings(s));
}
Res<JsonText> get_onboarding_state(const CommandContext&) { return JsonText{sc::get_onboarding_state()}; }
Res<JsonText> set_onboarding_state(const CommandContext&, OnboardingState s) {
  return json_reply(sc::set_onboarding_state(s));
}
Res<JsonText> get_auto_goal_check(const CommandContext&) { return JsonText{sc::get_auto_goal_check()}; }
Res<JsonText> set_auto_goal_check(const CommandContext&, bool on) { return json_reply(sc::set_auto_goal_check(on)); }
// The running nudge engine's settings, not the file's.
Res<JsonText> get_nudge_settings(const CommandContext& c) {
  return JsonText{
      need(c.state.nudge_engine).with([](nudge_engine::NudgeEngine& e) { return e.settings().write_json(); })};
}
Res<JsonText> set_nudge_settings(const CommandContext& c, nudge_engine::NudgeSettings s) {
  auto& live = need(c.state.nudge_engine);
  return json_reply(sc::set_nudge_settings(s, [&](const nudge_engine::NudgeSettings& v) {
    live.with([&](nudge_engine::NudgeEngine& e) { e.update_settings(v); });
  }));
}
Res<JsonText> get_user_profile(const CommandContext&) { return JsonText{sc::get_user_profile()}; }
Res<JsonText> save_user_profile(const CommandContext&, UserProfile p) {
  return json_reply(sc::save_user_profile(std::move(p)));
}
Res<JsonText> set_data_dir(const CommandContext& c, std::string path) {
  return json_reply(sc::set_data_dir(worker_config(c), path, db_keys(c)));
}

Res<JsonText> get_llm_settings(const CommandContext& c) { return JsonText{sc::get_llm_settings(secret_deps(c))}; }
Res<JsonText> update_byok_settings(const CommandContext& c, std::optional<std::string> url,
                                   std::optional<std::string> model, std::optional<std::string> key) {
  return json_reply(sc::update_byok_settings(secret_deps(c), url, model, key));
}
Res<JsonText> disable_byok(const CommandContext& c) { return json_reply(sc::disable_byok(secret_deps(c))); }
// No key (or its mask) tests the stored one: the page never holds it.
Res<JsonText> validate_llm_key(const CommandContext& c, std::string url, std::optional<std::string> key) {
  return JsonText{sc::validate_llm_key(secret_deps(c), url, key)};
}

// The flags are read from the settings file afresh; false when it is missing or lacks them.
Res<bool> get_first_run_setup_done(const CommandContext&) {
  return storage::load_settings().first_run_setup_done.value_or(false);
}
Res<void> mark_first_run_setup_done(const CommandContext&) {
  if (auto r = permissions::mark_first_run_setup_done(); !r) return unexpected(Error(std::move(r.error())));
  return {};
}
Res<bool> transcriber_is_activated(const CommandContext&) { return storage::load_settings().tovra_activated; }

// The repair of a damaged settings file the user has not seen yet (null when none), and seeing it.
Res<JsonText> get_settings_repair(const CommandContext&) {
  auto notice = storage::load_settings_repair();
  return JsonText{notice ? json::to_text(*notice) : std::string("null")};
}
Res<void> dismiss_settings_repair(const CommandContext&) { return storage::dismiss_settings_repair(); }

}  // namespace

void add_settings_commands(CommandRegistry& reg) {
  reg.add<cmd::get_pomodoro_settings>(get_pomodoro_settings);
  reg.add<cmd::save_pomodoro_settings>(save_pomodoro_settings);
  reg.add<cmd::get_notice_settings>(get_notice_settings);
  reg.add<cmd::set_notice_settings>(set_notice_settings);
  reg.add<cmd::get_recording_start_settings>(get_recording_start_settings);
  reg.add<cmd::set_recording_start_settings>(set_recording_start_settings);
  reg.add<cmd::get_onboarding_state>(get_onboarding_state);
  reg.add<cmd::set_onboarding_state>(set_onboarding_state);
  reg.add<cmd::get_auto_goal_check>(get_auto_goal_check);
  reg.add<cmd::set_auto_goal_check>(set_auto_goal_check);
  reg.add<cmd::get_nudge_settings>(get_nudge_settings);
  reg.add<cmd::set_nudge_settings>(set_nudge_settings);
  reg.add<cmd::get_user_profile>(get_user_profile);
  reg.add<cmd::save_user_profile>(save_user_profile);
  reg.add<cmd::set_data_dir>(set_data_dir);
  reg.add<cmd::get_llm_settings>(get_llm_settings);
  reg.add<cmd::update_byok_settings>(update_byok_settings);
  reg.add<cmd::disable_byok>(disable_byok);
  reg.add<cmd::validate_llm_key>(validate_llm_key);
  reg.add<cmd::get_first_run_setup_done>(get_first_run_setup_done);
  reg.add<cmd::get_settings_repair>(get_settings_repair);
  reg.add<cmd::dismiss_settings_repair>(dismiss_settings_repair);
  reg.add<cmd::mark_first_run_setup_done>(mark_first_run_setup_done);
  reg.add<cmd::transcriber_is_activated>(transcriber_is_activated);
}

}  // namespace app_lib
