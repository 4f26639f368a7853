#include "transcriber/whisper_download.h"

namespace app_lib::transcriber::whisper_download {

archive_download::DownloadLock& lock() { return local_models::download_lock(local_models::Kind::Speech); }

Res<std::filesystem::path> ensure_model(const archive_download::Deps& deps, const std::filesystem::path& data_dir) {
  auto dir = archive_download::ensure_cached(deps, data_dir / kCacheDir, SPEC, lock());
  if (!dir) return unexpected(std::move(dir).error());
  return *dir / kModelFile;
}

}  // namespace app_lib::transcriber::whisper_download
