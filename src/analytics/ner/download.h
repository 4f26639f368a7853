#pragma once
// The entity model's archive on the model host, fetched on first use into `.ner_cache` of the data
// folder (its digest is a setting like the other models').
#include "models/archive_download.h"
#include "models/local_models.h"

namespace app_lib::ner::download {

inline const archive_download::ArchiveSpec& SPEC = local_models::facts(local_models::Kind::Entity).spec;
inline const std::string_view kCacheDir = local_models::facts(local_models::Kind::Entity).cache_folder;

// The process-wide lock of this model's download.
inline archive_download::DownloadLock& lock() { return local_models::download_lock(local_models::Kind::Entity); }

}  // namespace app_lib::ner::download
