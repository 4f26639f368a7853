#pragma once
// The local models fetched on first use: one `.tgz` per model from the model host, unpacked into
// a cache folder of the data folder, where it then stays. Given the fixed description of a model
// archive, `ensure_cached` answers at once when the model is in place, and otherwise downloads,
// verifies and unpacks it (archive_fetch.h) while the pages follow its progress event.
//
//   // in the entity model's preparation:
//   auto dir = archive_download::ensure_cached(deps, data_dir / ".ner_cache", ner::download::SPEC,
//                                              ner::download::lock());
//
// The host's address and the archive's digest are settings (ModelHostSettings); a model folder
// placed by hand counts as present without either. One lock per model keeps a model from being
// fetched twice at once; different models download side by side.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/guard.h"
#include "base/task_pool.h"
#include "http/http_client.h"
#include "json/json.h"

namespace app_lib::archive_download {

// One model archive. The instances are constants beside their models.
struct ArchiveSpec {
  std::string_view archive;        // file name on the model host: "gliner-v1.tgz"
  std::string_view dir;            // the model folder the archive holds at its top
  std::vector<std::string> files;  // required inside the model folder
  std::string_view event;          // progress event: "ner-model-progress"
  std::string_view tag;            // log tag: "ner/download"
};

enum class Phase { Downloading, Extracting, Ready, Error };

constexpr auto json_enum(Phase*) {
  return json::enumeration<Phase>("Phase", {{Phase::Downloading, "downloading"},
                                            {Phase::Extracting, "extracting"},
                                            {Phase::Ready, "ready"},
                                            {Phase::Error, "error"}});
}

// The payload of an archive's progress event.
struct ArchiveProgress {
  Phase phase = Phase::Downloading;
  std::optional<std::uint64_t> percent;  // null without a size, and while extracting or failed
  std::uint64_t downloaded_bytes = 0;    // 0 in "ready" and "error"
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> message;  // "error" only; left out otherwise
  bool operator==(const ArchiveProgress&) const = default;
};

constexpr auto json_record(ArchiveProgress*) {
  using json::field;
  using R = ArchiveProgress;
  return json::record<R>("ArchiveProgress", field("phase", &R::phase), field("percent", &R::percent),
                         field("downloaded_bytes", &R::downloaded_bytes), field("total_bytes", &R::total_bytes),
                         field("message", &R::message).skip_if_none());
}

// What a download runs with, as the application handle gives it.
struct Deps {
  // Sends an event to every window; a failure to send is ignored.
  std::function<void(std::string_view event, const std::string& payload_json)> emit;
  runtime::Runtime* rt = nullptr;  // its blocking pool runs the download; the global runtime when null
  // The client and clock of the transfer; the token cancels the wait for the lock and the
  // transfer at its next chunk (the runtime's shutdown does too).
  http::CallContext net;
  // A transfer slower than this for `stall_window` ends as stalled (there is no overall limit).
  std::uint64_t stall_bytes_per_sec = 1024;
  std::chrono::seconds stall_window{30};
};

// One model's download: one attempt at a time, and a caller that waited through somebody else's
// attempt takes its outcome instead of starting a second one straight after a failure.
class DownloadLock {
 public:
  // Runs `attempt` under the lock, unless an attempt that ended while this caller waited failed
  // (not by its own caller's cancelling): then that failure is the answer. `before` runs under the
  // lock first and may answer without an attempt (the model appeared meanwhile).
  Res<void> run(const CancellationToken& cancel, const std::function<std::optional<Res<void>>()>& before,
                const std::function<Res<void>()>& attempt);
  // An attempt is under way.
  bool busy() const { return guard_.is_held(); }
  // The permit without an attempt (tidying leftovers at start-up); nothing while one runs.
  std::optional<runtime::Guard::Permit> try_hold() { return guard_.try_acquire(); }

 private:
  runtime::Guard guard_;
  std::mutex mu_;
  std::uint64_t ended_ = 0;            // attempts ended so far
  std::optional<Error> last_failure_;  // of the last one, when it failed
};

// The model folder holds the required files and no interrupted set-up lies beside it.
bool is_cached(const std::filesystem::path& model_dir, const ArchiveSpec& spec);

// Whether the settings as they are now let the archive be fetched (a digest and a model host);
// the error is the one a download would fail with (archive_fetch::NotConfigured).
Res<void> check_fetchable(const ArchiveSpec& spec);

// Blocking: downloads, verifies and unpacks the archive, reporting "downloading" and "extracting".
Res<void> download_and_extract(const std::filesystem::path& cache_root, const std::filesystem::path& model_dir,
                               const ArchiveSpec& spec, const Deps& deps);

// Logs "[tag] download failed: {message}" and sends the "error" event with the message.
void emit_error(const Deps& deps, const ArchiveSpec& spec, const std::string& message);

// The model folder once the model is complete there; every failure has been reported through
// `emit_error` first. Waits for `lock` (the archive's own) before downloading; leftovers of an
// interrupted earlier attempt are removed then.
Res<std::filesystem::path> ensure_cached(const Deps& deps, const std::filesystem::path& cache_root,
                                         const ArchiveSpec& spec, DownloadLock& lock);

}  // namespace app_lib::archive_download
