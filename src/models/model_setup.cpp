#include "models/model_setup.h"

#include <chrono>
#include <utility>

#include "base/logging.h"
#include "base/task_pool.h"
#include "models/archive_fetch.h"
#include "models/local_models.h"

namespace app_lib::model_setup {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "app_lib::model_setup";

const std::vector<std::string>& required_files() {
  // Never destroyed, as the set-up may still run while the process exits.
  static const auto* names = new std::vector<std::string>(kRequiredFiles.begin(), kRequiredFiles.end());
  return *names;
}

void send(const archive_download::Deps& deps, const ModelDownloadProgress& p) {
  if (deps.emit) deps.emit(kEvent, json::to_text(p));
}

const archive_fetch::Texts& texts() {
  static const auto* t = new archive_fetch::Texts{
      .target = std::string(kTarget),
      .tag = "model_setup",
      .timeout = std::chrono::seconds(600),
      .create_root = "create cache_dir",
      .removing_stale_log = "[model_setup] removing old model_dir {}",
      .remove_stale = "remove old model_dir",
      .flush = "flush .part file: {}",
      .mismatch = "sha256 mismatch: expected {}, got {} ({} bytes)",
      .extract = "extract tar.gz into {}",
      .missing = "model files missing after extraction into {} (expected: {})",
      .log_every_10_percent = true,
      .log_verified = true,
  };
  return *t;
}

}  // namespace

fs::path cache_dir(const fs::path& data_dir) { return data_dir / kCacheFolder; }
fs::path model_dir(const fs::path& data_dir) { return cache_dir(data_dir) / kModelFolder; }

bool is_model_cached(const fs::path& dir) { return archive_fetch::is_complete(dir, required_files()); }

Res<void> download_and_extract(const fs::path& cache, const fs::path& model, const archive_download::Deps& deps) {
  archive_fetch::Job job{.archive = std::string(kArchive),
                         .source = archive_fetch::configured_source(
                             kArchive, local_models::facts(local_models::Kind::Embedding).max_bytes),
                         .cache_root = cache,
                         .dir = model.filename().string(),
                         .files = required_files(),
                         .texts = &texts()};
  archive_fetch::Deps fetch{.net = deps.net,
                            .progress =
                                [&](const archive_fetch::Progress& p) {
                                  send(deps, ModelDownloadProgress{p.phase == archive_fetch::Phase::Downloading
                                                                       ? archive_download::Phase::Downloading
                                                                       : archive_download::Phase::Extracting,
                                                                   p.percent, p.downloaded_bytes, p.total_bytes});
                                },
                            .stall_bytes_per_sec = deps.stall_bytes_per_sec,
                            .stall_window = deps.stall_window};
  return archive_fetch::download_and_extract(job, fetch);
}

void emit_ready(const archive_download::Deps& deps) {
  send(deps, ModelDownloadProgress{archive_download::Phase::Ready, 100, 0, std::nullopt});
}

archive_download::DownloadLock& lock() { return local_models::download_lock(local_models::Kind::Embedding); }

Res<void> prepare(const Deps& deps, const fs::path& data_dir) {
  const fs::path cache = cache_dir(data_dir);
  const fs::path model = model_dir(data_dir);
  if (is_model_cached(model)) {
    log::info(kTarget, "[model_setup] model already cached: {}", model.string());
    emit_ready(deps.io);
    return {};
  }
  const CancellationToken& cancel = deps.io.net.cancel;
  return lock().run(
      cancel,
      [&]() -> std::optional<Res<void>> {
        if (archive_fetch::remove_interrupted(cache, kModelFolder))
          log::warn(kTarget, "[model_setup] removing old model_dir {}", model.string());
        if (!is_model_cached(model)) return std::nullopt;
        log::info(kTarget, "[model_setup] model appeared in cache while waiting for lock: {}", model.string());
        emit_ready(deps.io);
        return Res<void>{};
      },
      [&]() -> Res<void> {
        runtime::Runtime& rt = deps.io.rt ? *deps.io.rt : runtime::global();
        const runtime::TaskOptions options{.name = "model_setup", .parent = cancel};
        auto download = rt.spawn_blocking(
                              [&](const CancellationToken& token) {
                                archive_download::Deps inner = deps.io;
                                inner.net.cancel = token;
                                return download_and_extract(cache, model, inner);
                              },
                              options)
                            .join();
        if (!download) return fail("ai-setup join error: " + download.error().message);
        if (!*download) return unexpected(std::move(*download).error());

        // The engine check waits for the engine permit like any other user of the model.
        auto check = rt.spawn_blocking([&](const CancellationToken& token) { return deps.load_check(cache, token); },
                                       options)
                         .join();
        if (!check) return fail("ai-setup init join error: " + check.error().message);
        if (!*check) {
          // What this attempt brought does not load: it must not count as the model next time.
          std::error_code ec;
          fs::remove_all(model, ec);
          return unexpected(std::move(*check).error());
        }
        emit_ready(deps.io);
        return {};
      });
}

}  // namespace app_lib::model_setup
