#pragma once
// The embedding model's one-time set-up: `multilingual-e5-small-v1.tgz` from the model host,
// verified, unpacked into the embedding cache of the data folder, then loaded once as a check.
// The pages ask for it in their set-up dialog (`check_ai_model_cached`, `prepare_ai_model`) and
// follow the "model-download-progress" event.
//
//   model_setup::Deps deps{.io = io, .load_check = load_engine_once};   // see commands/model_commands.cpp
//   auto r = model_setup::prepare(deps, data_dir);   // blocking, waits for the set-up lock
//
// The same download engine as the other model archives (archive_fetch.h), with the set-up's own
// wording: a failure is the command's error text, never an event. The cache folder's name is the
// one every user of the embedding engine reads from.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/guard.h"
#include "json/json.h"
#include "models/archive_download.h"

namespace app_lib::model_setup {

// The embedding cache: a hidden folder of the data folder, and the model's folder inside it.
inline constexpr std::string_view kCacheFolder = ".embedding_cache";
inline constexpr std::string_view kModelFolder = "multilingual-e5-small-v1";
inline constexpr std::string_view kArchive = "multilingual-e5-small-v1.tgz";
inline constexpr std::string_view kEvent = "model-download-progress";
// Required in the model folder, checked in this order.
inline constexpr std::array<std::string_view, 5> kRequiredFiles = {"model.onnx", "tokenizer.json", "config.json",
                                                                   "tokenizer_config.json", "special_tokens_map.json"};

std::filesystem::path cache_dir(const std::filesystem::path& data_dir);
std::filesystem::path model_dir(const std::filesystem::path& data_dir);

// The payload of "model-download-progress"; there is no "error" phase.
struct ModelDownloadProgress {
  archive_download::Phase phase = archive_download::Phase::Downloading;
  std::optional<std::uint64_t> percent;  // null without a size, and while extracting
  std::uint64_t downloaded_bytes = 0;    // 0 in "ready"
  std::optional<std::uint64_t> total_bytes;
  bool operator==(const ModelDownloadProgress&) const = default;
};

constexpr auto json_record(ModelDownloadProgress*) {
  using json::field;
  using R = ModelDownloadProgress;
  return json::record<R>("ModelDownloadProgress", field("phase", &R::phase), field("percent", &R::percent),
                         field("downloaded_bytes", &R::downloaded_bytes), field("total_bytes", &R::total_bytes));
}

// Every required file is a regular file (links followed) of non-zero size, and no interrupted
// set-up lies beside the folder. Never fails.
bool is_model_cached(const std::filesystem::path& model_dir);

// Blocking: downloads, verifies and unpacks the archive, reporting "downloading" and "extracting".
Res<void> download_and_extract(const std::filesystem::path& cache_dir, const std::filesystem::path& model_dir,
                               const archive_download::Deps& deps);

// Sends "ready": percent 100, downloaded_bytes 0, total_bytes null.
void emit_ready(const archive_download::Deps& deps);

// The set-up's own lock, apart from the other models' locks.
archive_download::DownloadLock& lock();

struct Deps {
  archive_download::Deps io;  // events, blocking pool, client, clock, cancel
  // Loads the model of the cache folder once and drops it (the embedding engine, which waits for
  // the engine permit); the token ends that wait.
  std::function<Res<void>(const std::filesystem::path& cache_dir, const CancellationToken& cancel)> load_check;
};

// `prepare_ai_model`: at once when the model is in place, else (under the lock, checked again)
// download, unpack and the load check, then "ready". A call that waited through another's failed
// attempt answers with that failure. Errors are the full chain of causes; no event is sent for them.
Res<void> prepare(const Deps& deps, const std::filesystem::path& data_dir);

}  // namespace app_lib::model_setup
