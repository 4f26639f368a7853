#include "models/local_models.h"

#include <sys/stat.h>

#include "models/archive_fetch.h"
#include "models/model_setup.h"

namespace app_lib::local_models {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "app_lib::local_models";
constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// Never destroyed: downloads may still run while the process exits.
const std::array<Facts, 3>& all_facts() {
  static const auto* all = new std::array<Facts, 3>{{
      {Kind::Embedding, "embedding", model_setup::kCacheFolder, 1024 * kMiB,
       archive_download::ArchiveSpec{.archive = model_setup::kArchive,
                                     .dir = model_setup::kModelFolder,
                                     .files = {model_setup::kRequiredFiles.begin(), model_setup::kRequiredFiles.end()},
                                     .event = model_setup::kEvent,
                                     .tag = "model_setup"}},
      {Kind::Entity, "entity", ".ner_cache", 1024 * kMiB,
       archive_download::ArchiveSpec{.archive = "gliner-v1.tgz",
                                     .dir = "gliner-v1",
                                     .files = {"models_quantized.onnx", "tokenizer.json"},
                                     .event = "ner-model-progress",
                                     .tag = "ner/download"}},
      {Kind::Speech, "speech", ".whisper_cache", 512 * kMiB,
       archive_download::ArchiveSpec{.archive = "whisper-base-multilang-v1.tgz",
                                     .dir = "whisper-base-multilang-v1",
                                     .files = {"ggml-base.bin"},
                                     .event = "whisper-model-progress",
                                     .tag = "whisper/download"}},
  }};
  return *all;
}

}  // namespace

const Facts& facts(Kind kind) { return all_facts()[static_cast<std::size_t>(kind)]; }

const Facts* facts_of_archive(std::string_view archive) {
  for (const auto& f : all_facts())
    if (f.spec.archive == archive) return &f;
  return nullptr;
}

fs::path cache_root(Kind kind, const fs::path& data_dir) { return data_dir / facts(kind).cache_folder; }
fs::path model_dir(Kind kind, const fs::path& data_dir) { return cache_root(kind, data_dir) / facts(kind).spec.dir; }

bool is_present(Kind kind, const fs::path& data_dir) {
  return archive_download::is_cached(model_dir(kind, data_dir), facts(kind).spec);
}

archive_download::DownloadLock& download_lock(Kind kind) {
  static auto* locks = new std::array<archive_download::DownloadLock, 3>;
  return (*locks)[static_cast<std::size_t>(kind)];
}

std::vector<ModelStatus> statuses(const fs::path& data_dir) {
  std::vector<ModelStatus> out;
  for (Kind kind : kAll) {
    const Facts& f = facts(kind);
    ModelStatus s;
    s.id = std::string(f.id);
    s.folder = model_dir(kind, data_dir).string();
    s.files = f.spec.files;
    s.archive = std::string(f.spec.archive);
    s.state = is_present(kind, data_dir)   ? State::Present
              : download_lock(kind).busy() ? State::Downloading
                                           : State::Missing;
    if (auto ok = archive_download::check_fetchable(f.spec); !ok) s.not_configured = ok.error().to_string();
    out.push_back(std::move(s));
  }
  return out;
}

void remove_interrupted(const fs::path& data_dir) {
  for (Kind kind : kAll) {
    auto hold = download_lock(kind).try_hold();
    if (!hold) continue;
    if (archive_fetch::remove_interrupted(cache_root(kind, data_dir), facts(kind).spec.dir))
      log::warn(kTarget, "[{}] removed what an interrupted download left in {}", facts(kind).spec.tag,
                cache_root(kind, data_dir).string());
  }
}

namespace detail {

void log_waiting(Kind kind, std::string_view tag, const Error& why) {
  log::info(kTarget, "[{}] waiting for the {} model ({}): {}", tag, facts(kind).id,
            model_dir(kind, fs::path()).string(), why.to_string());
}

std::optional<std::uint64_t> in_place(Kind kind, const fs::path& data_dir) {
  if (!is_present(kind, data_dir)) return std::nullopt;
  std::uint64_t sig = 1469598103934665603ull;
  const fs::path dir = model_dir(kind, data_dir);
  for (const auto& name : facts(kind).spec.files) {
    struct stat st {};
    if (::stat((dir / name).c_str(), &st) != 0) return std::nullopt;
    for (std::uint64_t v :
         {std::uint64_t(st.st_size), std::uint64_t(st.st_mtim.tv_sec), std::uint64_t(st.st_mtim.tv_nsec)})
      sig = (sig ^ v) * 1099511628211ull;
  }
  return sig;
}

}  // namespace detail
}  // namespace app_lib::local_models
