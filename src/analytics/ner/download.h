#pragma once
// The entity model's archive on the model host, fetched on first use into `.ner_cache` of the data
// folder (its digest is a setting like the other models').
#include "base/guard.h"
#include "models/archive_download.h"

namespace app_lib::ner::download {

// Never destroyed, like the runtime: a download may still run while the process exits.
inline const archive_download::ArchiveSpec& SPEC = *new archive_download::ArchiveSpec{.archive = "gliner-v1.tgz",
                                                .dir = "gliner-v1",
                                                .files = {"models_quantized.onnx", "tokenizer.json"},
                                                .event = "ner-model-progress",
                                                .tag = "ner/download"};
inline constexpr const char* kCacheDir = ".ner_cache";

// The process-wide lock of this model's download.
runtime::Guard& lock();

}  // namespace app_lib::ner::download
