#include "app/startup_secrets.h"

#include "analytics/db/migration.h"
#include "app/tray.h"
#include "base/logging.h"
#include "records/records_db.h"
#include "records/records_db_migration.h"
#include "settings/settings_file.h"

namespace app_lib {

namespace {
// The longest an opener waits for the conversions: the alert itself gives up after 600 s.
constexpr std::chrono::minutes kConversionWait{10};
}  // namespace

void StorageGate::open() {
  std::lock_guard lk(mu_);
  open_ = true;
  cv_.notify_all();
}

bool StorageGate::wait(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return open_; });
}

sqlite::KeySource held_until_converted(sqlite::KeySource keys, std::shared_ptr<StorageGate> gate) {
  sqlite::KeySource held;
  held.has_entry = [keys, gate] {
    gate->wait(kConversionWait);
    return keys.has_entry();
  };
  held.get_or_create = [keys, gate] {
    gate->wait(kConversionWait);
    return keys.get_or_create();
  };
  return held;
}

void watch_keyring(const AppHandle& app, const StartupSecretsDeps& d) {
  std::weak_ptr<App> weak = app;
  keychain::on_keyring_change(*d.secrets, [weak, emit = d.emit, deps = d.secrets] {
    if (emit) emit("keyring-changed", "null");
    // A write the keyring took at last: a token kept for this run only can be stored too.
    auto a = weak.lock();
    if (!a || keychain::keyring_write_trouble(*deps) || !a->state->mcp) return;
    a->spawn("mcp_store_token", [mcp = a->state->mcp] { mcp_server::store_unsaved_token(*mcp); });
  });
}

void run_startup_secrets(const AppHandle& app, const StartupSecretsDeps& d) {
  const keychain::Deps& secrets = *d.secrets;

  // 2. Older secret forms into the one record (nothing happens unless a read succeeds).
  keychain::migrate_legacy_secrets(secrets);

  // 5.-6. The stored tokens: capture starts on launch in "auto" mode for a signed-in user.
  bool have_refresh = false;
  if (auto s = keychain::try_load_secrets(secrets)) have_refresh = s->refresh_token.has_value();
  const bool auto_started = auto_start_on_launch(storage::load_settings(), have_refresh);
  if (auto_started) {
    app->state->worker_config->update([](WorkerConfig& c) { c.recording = true; });
    app->state->capture_started->store(true);
    log::info("app_lib", "Recording start mode = Auto — capture started on launch");
  }

  // 7.-10. Legacy capture files, then the plain databases encrypted under the key.
  const std::filesystem::path data_dir = worker_data_dir(*app->state);
  if (auto r = records_db::migrate_json_records(data_dir, d.keys); !r)
    log::warn("app_lib", "records_db migration failed: {}", r.error().to_string());
  {
    std::unique_ptr<platform::ChildProcess> alert;
    if (d.start_alert && records_db_migration::should_migrate(data_dir)) alert = d.start_alert();
    if (auto r = analytics_db_migration::migrate_to_sqlcipher_if_needed(data_dir, d.keys); !r)
      log::warn("app_lib", "analytics_db encryption migration failed: {}", r.error().to_string());
    if (auto r = records_db_migration::migrate_to_sqlcipher_if_needed(data_dir, d.keys); !r)
      log::warn("app_lib", "records_db encryption migration failed: {}", r.error().to_string());
  }
  if (d.gate) d.gate->open();
  // The tray reads today's minutes through the app's key source, which waits for the gate: only
  // now, or this task would wait for itself.
  if (auto_started) refresh_tray(app);

  // The MCP server's token, made now as at every start (kept for this run when the keyring
  // does not take it).
  if (auto mcp = app->state->mcp) {
    std::lock_guard lk(mcp->mu);
    mcp_server::ensure_token(*mcp);
  }
}

}  // namespace app_lib
