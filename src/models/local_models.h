#pragma once
// The three local models as the rest of the app asks about them: where each lives in the data
// folder, whether it is there, being fetched or missing, and what fetching it would take. A model
// that is missing is a state the app waits in, not a failure.
//
//   if (!local_models::is_present(local_models::Kind::Embedding, data_dir)) return;   // wait
//   auto rows = local_models::statuses(data_dir);        // the Settings row and the model dialog
//   auto model = local_models::wait_until_ready<Handle>(kind, dir_fn, attempt, token, clock);
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/logging.h"
#include "json/json.h"
#include "models/archive_download.h"
#include "models/archive_fetch.h"

namespace app_lib::local_models {

enum class Kind { Embedding, Entity, Speech };
inline constexpr std::array<Kind, 3> kAll = {Kind::Embedding, Kind::Entity, Kind::Speech};

struct Facts {
  Kind kind;
  std::string_view id;            // "embedding", "entity", "speech"
  std::string_view cache_folder;  // in the data folder
  std::uint64_t max_bytes;        // the archive's limit when the settings give none
  archive_download::ArchiveSpec spec;
};

const Facts& facts(Kind kind);
// The model whose archive this is; null for other names.
const Facts* facts_of_archive(std::string_view archive);

std::filesystem::path cache_root(Kind kind, const std::filesystem::path& data_dir);
std::filesystem::path model_dir(Kind kind, const std::filesystem::path& data_dir);
// Complete in its folder, downloaded or placed by hand.
bool is_present(Kind kind, const std::filesystem::path& data_dir);
// The model's own download lock (process-wide, never destroyed).
archive_download::DownloadLock& download_lock(Kind kind);

enum class State { Present, Downloading, Missing };

constexpr auto json_enum(State*) {
  return json::enumeration<State>(
      "ModelState", {{State::Present, "present"}, {State::Downloading, "downloading"}, {State::Missing, "missing"}});
}

// One row of the model list.
struct ModelStatus {
  std::string id;
  State state = State::Missing;
  std::string folder;              // where its files go when placed by hand
  std::vector<std::string> files;  // the files it needs there
  std::string archive;             // its name on the model host
  // Without it the app cannot fetch the model: "no SHA-256 configured for …", "no model host …".
  std::optional<std::string> not_configured;
  bool operator==(const ModelStatus&) const = default;
};

constexpr auto json_record(ModelStatus*) {
  using json::field;
  using R = ModelStatus;
  return json::record<R>("ModelStatus", field("id", &R::id), field("state", &R::state), field("folder", &R::folder),
                         field("files", &R::files), field("archive", &R::archive),
                         field("not_configured", &R::not_configured));
}

std::vector<ModelStatus> statuses(const std::filesystem::path& data_dir);

// At start-up: what killed attempts left (partial files, unpacking folders and the model folders
// beside them) is removed, for every model whose download is not under way.
void remove_interrupted(const std::filesystem::path& data_dir);

// How a loop that needs a model waits for it.
struct WaitTimes {
  std::chrono::seconds poll{5};             // how often the folder and the settings are looked at
  std::chrono::seconds after_failure{600};  // a download that failed is tried again after this
};

namespace detail {
void log_waiting(Kind kind, std::string_view tag, const Error& why);
// The sizes and change times of the model's files when it is present (a copy still growing
// changes it); nothing when it is not.
std::optional<std::uint64_t> in_place(Kind kind, const std::filesystem::path& data_dir);
}  // namespace detail

// Tries `attempt` now and, while it fails, again once the model's folder has become complete
// (placed by hand), once the settings first let it be fetched, and every `times.after_failure`
// after a failed download or load. Logs one info line when the wait begins; `between` runs at
// each look (a loop drops its input there). Nothing when `token` is cancelled first.
template <class T>
std::optional<T> wait_until_ready(Kind kind, const std::function<std::filesystem::path()>& data_dir,
                                  const std::function<Res<T>()>& attempt, const CancellationToken& token, Clock& clock,
                                  std::string_view tag, WaitTimes times = {},
                                  const std::function<void()>& between = {}) {
  auto r = attempt();
  if (r) return std::move(*r);
  detail::log_waiting(kind, tag, r.error());
  bool fetchable = !archive_fetch::is_not_configured(r.error());
  std::optional<std::uint64_t> tried = detail::in_place(kind, data_dir());
  auto last_try = clock.now();
  for (;;) {
    if (between) between();
    if (!clock.sleep_for(times.poll, token)) return std::nullopt;
    const auto now_in_place = detail::in_place(kind, data_dir());
    const bool was_fetchable = fetchable;
    if (!now_in_place) fetchable = archive_download::check_fetchable(facts(kind).spec).has_value();
    const bool due = (now_in_place && now_in_place != tried) || (!now_in_place && fetchable && !was_fetchable) ||
                     ((now_in_place || fetchable) && clock.now() - last_try >= times.after_failure);
    if (!due) continue;
    last_try = clock.now();
    r = attempt();
    if (r) return std::move(*r);
    tried = now_in_place;
    if (archive_fetch::is_not_configured(r.error())) fetchable = false;
  }
}

}  // namespace app_lib::local_models
