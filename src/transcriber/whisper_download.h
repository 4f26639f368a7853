#pragma once
// The whisper speech model, fetched on first use into `.whisper_cache` of the data folder. A
// `ggml-base.bin` placed there by hand counts as present.
#include <filesystem>

#include "base/error.h"
#include "models/archive_download.h"
#include "models/local_models.h"

namespace app_lib::transcriber::whisper_download {

inline const archive_download::ArchiveSpec& SPEC = local_models::facts(local_models::Kind::Speech).spec;
inline const std::string_view kCacheDir = local_models::facts(local_models::Kind::Speech).cache_folder;
inline constexpr const char* kModelFile = "ggml-base.bin";

// The process-wide lock of this model's download.
archive_download::DownloadLock& lock();

// The model file's path once it is in place (downloaded, verified and unpacked when missing).
Res<std::filesystem::path> ensure_model(const archive_download::Deps& deps, const std::filesystem::path& data_dir);

}  // namespace app_lib::transcriber::whisper_download
