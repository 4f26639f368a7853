#pragma once
// The whisper speech model, fetched on first use into `.whisper_cache` of the data folder. A
// `ggml-base.bin` placed there by hand counts as present.
#include <filesystem>

#include "base/error.h"
#include "base/guard.h"
#include "models/archive_download.h"

namespace app_lib::transcriber::whisper_download {

// Never destroyed, like the runtime: a download may still run while the process exits.
inline const archive_download::ArchiveSpec& SPEC = *new archive_download::ArchiveSpec{.archive = "whisper-base-multilang-v1.tgz",
                                                .dir = "whisper-base-multilang-v1",
                                                .files = {"ggml-base.bin"},
                                                .event = "whisper-model-progress",
                                                .tag = "whisper/download"};
inline constexpr const char* kCacheDir = ".whisper_cache";
inline constexpr const char* kModelFile = "ggml-base.bin";

// The process-wide lock of this model's download.
runtime::Guard& lock();

// The model file's path once it is in place (downloaded, verified and unpacked when missing).
Res<std::filesystem::path> ensure_model(const archive_download::Deps& deps, const std::filesystem::path& data_dir);

}  // namespace app_lib::transcriber::whisper_download
