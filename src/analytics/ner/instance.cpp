#include "analytics/ner/instance.h"

#include <exception>

#include <fmt/format.h>

#include "analytics/ner/download.h"
#include "analytics/ner/gliner.h"

namespace app_lib::ner {

namespace instance {

Res<Handle> Cell::get_or_init(const archive_download::Deps& deps, const std::filesystem::path& data_dir,
                              const Loader& loader) {
  std::uint64_t seen = 0;
  {
    std::lock_guard s(state_mu_);
    if (value_) return value_;
    seen = ended_;
  }
  std::lock_guard l(mu_);
  {
    std::lock_guard s(state_mu_);
    if (value_) return value_;
    // The start-up preparation and the surface ask together: straight after one failed, the
    // other takes that answer instead of a second download.
    if (ended_ != seen && last_failure_) return unexpected(*last_failure_);
  }
  Res<Handle> r = prepare(deps, data_dir, loader);
  std::lock_guard s(state_mu_);
  ++ended_;
  if (r) value_ = *r;
  if (r || deps.net.cancel.is_cancelled())
    last_failure_.reset();
  else
    last_failure_ = r.error();
  return r;
}

Res<Handle> Cell::prepare(const archive_download::Deps& deps, const std::filesystem::path& data_dir,
                          const Loader& loader) {
  auto dir = archive_download::ensure_cached(deps, data_dir / download::kCacheDir, download::SPEC, download::lock());
  if (!dir) return unexpected(std::move(dir).error());
  Res<Handle> loaded = fail("GLiNER init failed: no model");
  try {
    loaded = loader(*dir);
  } catch (const std::exception& e) {
    return fail(fmt::format("GLiNER init join error: {}", e.what()));
  }
  if (!loaded) return fail(fmt::format("GLiNER init failed: {}", loaded.error().to_string()));
  return loaded;
}

Cell& INSTANCE() {
  static Cell cell;
  return cell;
}

Res<Handle> load_gliner(const std::filesystem::path& model_dir) {
  auto model = Gliner::load(model_dir);
  if (!model) return unexpected(std::move(model).error());
  return Handle(std::move(*model));
}

Res<void> obtainable(const std::filesystem::path& data_dir) {
  if (local_models::is_present(local_models::Kind::Entity, data_dir)) return {};
  return archive_download::check_fetchable(download::SPEC);
}

Res<Handle> get_or_init(const archive_download::Deps& deps, const std::filesystem::path& data_dir) {
  return INSTANCE().get_or_init(deps, data_dir, load_gliner);
}

}  // namespace instance
}  // namespace app_lib::ner
