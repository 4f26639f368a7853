#include "models/archive_download.h"

#include <utility>

#include "base/logging.h"
#include "models/archive_fetch.h"
#include "models/local_models.h"

namespace app_lib::archive_download {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "app_lib::archive_download";

void send(const Deps& deps, const ArchiveSpec& spec, const ArchiveProgress& p) {
  if (deps.emit) deps.emit(spec.event, json::to_text(p));
}

void emit_ready(const Deps& deps, const ArchiveSpec& spec) {
  send(deps, spec, ArchiveProgress{Phase::Ready, 100, 0, std::nullopt, std::nullopt});
}

archive_fetch::Texts texts_for(const ArchiveSpec& spec) {
  const std::string tag(spec.tag);
  archive_fetch::Texts t;
  t.target = std::string(kTarget);
  t.tag = tag;
  t.timeout = std::chrono::seconds(900);
  t.create_root = "create cache_root";
  t.removing_stale_log = "[" + tag + "] removing stale {}";
  t.remove_stale = "remove stale model_dir";
  t.flush = "flush .part: {}";
  t.mismatch = "[" + tag + "] sha256 mismatch: expected {}, got {} ({} bytes)";
  t.extract = "extract tgz into {}";
  t.missing = "[" + tag + "] after extracting into {} required files are missing (expected: {})";
  return t;
}

}  // namespace

bool is_cached(const fs::path& model_dir, const ArchiveSpec& spec) {
  return archive_fetch::is_complete(model_dir, spec.files);
}

Res<void> DownloadLock::run(const CancellationToken& cancel, const std::function<std::optional<Res<void>>()>& before,
                            const std::function<Res<void>()>& attempt) {
  std::uint64_t seen = 0;
  {
    std::lock_guard l(mu_);
    seen = ended_;
  }
  auto permit = guard_.acquire(cancel);
  if (!permit) return fail("cancelled while waiting for the download under way");
  if (auto answer = before()) return std::move(*answer);
  {
    std::lock_guard l(mu_);
    // Straight after somebody else's failure a second attempt would only fail the same way (or
    // hold a stalled host as long again); a failure that was that caller's own cancelling is not shared.
    if (ended_ != seen && last_failure_) return unexpected(*last_failure_);
  }
  Res<void> r = attempt();
  std::lock_guard l(mu_);
  ++ended_;
  if (r || cancel.is_cancelled())
    last_failure_.reset();
  else
    last_failure_ = r.error();
  return r;
}

Res<void> check_fetchable(const ArchiveSpec& spec) {
  return archive_fetch::check_source(archive_fetch::configured_source(spec.archive), spec.archive);
}

Res<void> download_and_extract(const fs::path& cache_root, const fs::path& model_dir, const ArchiveSpec& spec,
                               const Deps& deps) {
  const archive_fetch::Texts texts = texts_for(spec);
  const local_models::Facts* facts = local_models::facts_of_archive(spec.archive);
  archive_fetch::Job job{.archive = std::string(spec.archive),
                         .source = archive_fetch::configured_source(
                             spec.archive, facts ? facts->max_bytes : archive_fetch::kDefaultMaxArchiveBytes),
                         .cache_root = cache_root,
                         .dir = model_dir.filename().string(),
                         .files = spec.files,
                         .texts = &texts};
  archive_fetch::Deps fetch{
      .net = deps.net,
      .progress =
          [&](const archive_fetch::Progress& p) {
            send(deps, spec,
                 ArchiveProgress{p.phase == archive_fetch::Phase::Downloading ? Phase::Downloading : Phase::Extracting,
                                 p.percent, p.downloaded_bytes, p.total_bytes, std::nullopt});
          },
      .stall_bytes_per_sec = deps.stall_bytes_per_sec,
      .stall_window = deps.stall_window};
  return archive_fetch::download_and_extract(job, fetch);
}

void emit_error(const Deps& deps, const ArchiveSpec& spec, const std::string& message) {
  log::warn(kTarget, "[{}] download failed: {}", spec.tag, message);
  send(deps, spec, ArchiveProgress{Phase::Error, std::nullopt, 0, std::nullopt, message});
}

Res<fs::path> ensure_cached(const Deps& deps, const fs::path& cache_root, const ArchiveSpec& spec, DownloadLock& lock) {
  const fs::path model_dir = cache_root / spec.dir;
  if (is_cached(model_dir, spec)) {
    log::info(kTarget, "[{}] model cached at: {}", spec.tag, model_dir.string());
    emit_ready(deps, spec);
    return model_dir;
  }
  bool shared = true;
  auto r = lock.run(
      deps.net.cancel,
      [&]() -> std::optional<Res<void>> {
        if (archive_fetch::remove_interrupted(cache_root, spec.dir))
          log::warn(kTarget, "[{}] removing stale {}", spec.tag, model_dir.string());
        if (is_cached(model_dir, spec)) return Res<void>{};
        return std::nullopt;
      },
      [&]() -> Res<void> {
        shared = false;
        runtime::Runtime& rt = deps.rt ? *deps.rt : runtime::global();
        auto job = rt.spawn_blocking(
            [&](const CancellationToken& token) {
              Deps inner = deps;
              inner.net.cancel = token;
              return download_and_extract(cache_root, model_dir, spec, inner);
            },
            runtime::TaskOptions{.name = std::string(spec.tag), .parent = deps.net.cancel});
        auto outcome = job.join();
        if (!outcome) return fail("join error: " + outcome.error().message);
        return std::move(*outcome);
      });
  if (!r) {
    // The caller whose attempt it was has reported it already; an archive the settings do not let
    // be fetched is a model not there yet, not a failed download.
    if (!shared && !archive_fetch::is_not_configured(r.error())) emit_error(deps, spec, r.error().to_string());
    return unexpected(std::move(r).error());
  }
  emit_ready(deps, spec);
  return model_dir;
}

}  // namespace app_lib::archive_download
