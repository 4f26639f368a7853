#pragma once
// The start-up steps that need the secret record, run on the blocking pool once the windows are
// shown, so that a keyring that prompts, is locked or does not answer never holds the window:
// the older secret forms consolidated, the stored tokens read (capture starts there in "auto"
// mode), the legacy capture files imported and plain databases encrypted (with the "Updating
// storage" alert up), then the MCP server's token. The app's database openers wait for the
// conversions: their key source is held until then (StorageGate).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "account/keychain.h"
#include "app/app_handle.h"
#include "platform/process.h"
#include "sqlite/key_source.h"

namespace app_lib {

// Open once the stored databases are in their current form.
class StorageGate {
 public:
  void open();
  // False when `limit` passed first.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// `keys` for every opener of the app: each call waits for the gate first (no longer than a
// conversion may take; past that it goes on, and the opener says what it finds).
sqlite::KeySource held_until_converted(sqlite::KeySource keys, std::shared_ptr<StorageGate> gate);

struct StartupSecretsDeps {
  const keychain::Deps* secrets = nullptr;
  sqlite::KeySource keys;  // the conversions' own, not held by the gate
  std::shared_ptr<StorageGate> gate;
  // The "Updating storage" alert, while a plain records.db is encrypted; null: none shown.
  std::function<std::unique_ptr<platform::ChildProcess>()> start_alert;
  // Sends an event to every window.
  std::function<void(const std::string& event, const std::string& payload)> emit;
};

// From now on "keyring-changed" goes to the windows whenever a write of the secret record starts
// or stops waiting for the keyring (its prompt), and an MCP token kept for this run is stored once
// the keyring took a write. Asks the keyring nothing: call it before anything may write.
void watch_keyring(const AppHandle& app, const StartupSecretsDeps& deps);

// The steps above, in order; each failure is logged and the next step runs.
void run_startup_secrets(const AppHandle& app, const StartupSecretsDeps& deps);

}  // namespace app_lib
