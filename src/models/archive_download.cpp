#include "models/archive_download.h"

#include <utility>

#include "base/logging.h"
#include "models/archive_fetch.h"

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
  return archive_fetch::has_required_files(model_dir, spec.files);
}

Res<void> check_fetchable(const ArchiveSpec& spec) {
  return archive_fetch::check_source(archive_fetch::configured_source(spec.archive), spec.archive);
}

Res<void> download_and_extract(const fs::path& cache_root, const fs::path& model_dir, const ArchiveSpec& spec,
                               const Deps& deps) {
  const archive_fetch::Texts texts = texts_for(spec);
  archive_fetch::Job job{.archive = std::string(spec.archive),
                         .source = archive_fetch::configured_source(spec.archive),
                         .cache_root = cache_root,
                         .dir = model_dir.filename().string(),
                         .files = spec.files,
                         .texts = &texts};
  archive_fetch::Deps fetch{.net = deps.net, .progress = [&](const archive_fetch::Progress& p) {
                              send(deps, spec,
                                   ArchiveProgress{p.phase == archive_fetch::Phase::Downloading ? Phase::Downloading
                                                                                                : Phase::Extracting,
                                                   p.percent, p.downloaded_bytes, p.total_bytes, std::nullopt});
                            }};
  return archive_fetch::download_and_extract(job, fetch);
}

void emit_error(const Deps& deps, const ArchiveSpec& spec, const std::string& message) {
  log::warn(kTarget, "[{}] download failed: {}", spec.tag, message);
  send(deps, spec, ArchiveProgress{Phase::Error, std::nullopt, 0, std::nullopt, message});
}

Res<fs::path> ensure_cached(const Deps& deps, const fs::path& cache_root, const ArchiveSpec& spec,
                            runtime::Guard& lock) {
  const fs::path model_dir = cache_root / spec.dir;
  if (is_cached(model_dir, spec)) {
    log::info(kTarget, "[{}] model cached at: {}", spec.tag, model_dir.string());
    emit_ready(deps, spec);
    return model_dir;
  }
  auto failed = [&](Error e) -> Res<fs::path> {
    emit_error(deps, spec, e.to_string());
    return unexpected(std::move(e));
  };

  auto permit = lock.acquire(deps.net.cancel);
  if (!permit) return failed(Error("cancelled while waiting for the " + std::string(spec.dir) + " download"));
  if (is_cached(model_dir, spec)) {
    emit_ready(deps, spec);
    return model_dir;
  }

  runtime::Runtime& rt = deps.rt ? *deps.rt : runtime::global();
  auto job = rt.spawn_blocking(
      [&](const CancellationToken& token) {
        Deps inner = deps;
        inner.net.cancel = token;
        return download_and_extract(cache_root, model_dir, spec, inner);
      },
      runtime::TaskOptions{.name = std::string(spec.tag), .parent = deps.net.cancel});
  auto outcome = job.join();
  if (!outcome) return failed(Error("join error: " + outcome.error().message));
  if (!*outcome) return failed(std::move(*outcome).error());
  emit_ready(deps, spec);
  return model_dir;
}

}  // namespace app_lib::archive_download
