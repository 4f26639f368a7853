#pragma once
// The one entity model of the process, prepared on first demand (archive in place, then loaded)
// and shared read-only by every user: the notice window's command, the live transcriber, the
// surface and the start-up prefetch. Callers arriving during the preparation wait for it; a failed
// preparation is not kept, so the next call starts over.
//
//   auto model = ner::instance::get_or_init(deps, data_dir);   // blocking: run it off the UI thread
//   if (!model) log(model.error().to_string());                 // "GLiNER init failed: …", a download error
#include <filesystem>
#include <functional>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>

#include "analytics/ner/recogniser.h"
#include "base/error.h"
#include "models/archive_download.h"

namespace app_lib::ner::instance {

using Handle = std::shared_ptr<const Recogniser>;
// Builds the model from its unpacked folder.
using Loader = std::function<Res<Handle>(const std::filesystem::path& model_dir)>;

// A once-cell: empty until a preparation succeeds, then never emptied. A caller that waited
// through another's failed preparation answers with that failure.
class Cell {
 public:
  Res<Handle> get_or_init(const archive_download::Deps& deps, const std::filesystem::path& data_dir,
                          const Loader& loader);

 private:
  Res<Handle> prepare(const archive_download::Deps& deps, const std::filesystem::path& data_dir, const Loader& loader);
  std::mutex mu_;        // held through a preparation
  std::mutex state_mu_;  // the fields below
  Handle value_;
  std::uint64_t ended_ = 0;
  std::optional<Error> last_failure_;
};

// The process's cell.
Cell& INSTANCE();

// Loads the GLiNER model (gliner.h).
Res<Handle> load_gliner(const std::filesystem::path& model_dir);

// Whether a preparation can succeed without the user's help: the model is in the data folder, or
// the settings give what fetching it needs; otherwise why not. Background users (the start-up
// prefetch, the surface) ask first, so a build that cannot fetch shows no error at every try.
Res<void> obtainable(const std::filesystem::path& data_dir);

// INSTANCE().get_or_init with the GLiNER loader.
Res<Handle> get_or_init(const archive_download::Deps& deps, const std::filesystem::path& data_dir);

}  // namespace app_lib::ner::instance
