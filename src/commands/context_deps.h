#pragma once
// What command bodies take from their context: the live worker configuration and data folder,
// the database key, the secret record, openers of the data folder's databases, page events, and
// the blocking pool. A member a body needs but the context lacks answers "not available yet"
// (see `ipc::need`).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "account/keychain.h"
#include "base/error.h"
#include "base/runtime.h"
#include "capture/worker_config.h"
#include "models/archive_download.h"
#include "commands/command_context.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib {

using DbOpener = std::function<Res<sqlite::Connection>()>;
// Sends `event` with a JSON payload to the window `label`; nothing when the shell has no pages.
using PageEmit = std::function<void(const std::string& label, const std::string& event, const std::string& payload)>;

SharedWorkerConfig& worker_config(const CommandContext& c);
// The live data folder, copied out under the configuration's lock.
std::filesystem::path data_folder(const CommandContext& c);
// The database key of every opener: the context's, else the keyring's.
const sqlite::KeySource& db_keys(const CommandContext& c);
// The secret record: the context's, else the keyring's.
const keychain::Deps& secret_deps(const CommandContext& c);
// Openers of the live data folder's databases; each call opens its own connection.
DbOpener records_opener(const CommandContext& c);
DbOpener analytics_opener(const CommandContext& c);
PageEmit page_emit(const CommandContext& c);
// The runtime a command's background work runs on: the app's, else the process's.
runtime::Runtime& app_runtime(const CommandContext& c);
// A model download a command starts: progress to every window, on the app's runtime, stopped by
// its shutdown.
archive_download::Deps model_download_deps(const CommandContext& c);

// Runs `job` (answering a value or an error) on the blocking pool and waits for it; a job that
// panicked or was cancelled answers the text of that ending.
template <class Job>
auto on_blocking_pool(Job job, std::string_view name) -> decltype(job()) {
  auto r = runtime::spawn_blocking(std::move(job), runtime::TaskOptions{.name = std::string(name)}).join();
  if (!r) return unexpected(Error(std::move(r.error().message)));
  return std::move(*r);
}

}  // namespace app_lib
