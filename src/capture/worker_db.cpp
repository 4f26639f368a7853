#include "capture/worker_db.h"

#include "base/logging.h"
#include "records/records_db.h"
#include "base/runtime.h"
#include "records/storage_cleanup.h"

namespace app_lib::worker {

void attach_db(WorkerDeps& deps, std::shared_ptr<db_conn_holder::DbConnHolder> records, sqlite::KeySource keys) {
  auto& hooks = deps.hooks;
  deps.cleanup_running = &storage::cleanup_running();
  hooks.insert_heartbeat = [records](const std::filesystem::path& dir, int64_t ts, const std::string& dt,
                                     const std::string& app, const std::string& title, uint64_t h) -> Res<void> {
    return records->with_conn(
        dir, [&](sqlite::Connection& c) { return records_db::insert_heartbeat(c, ts, dt, app, title, h); });
  };
  hooks.insert_keyframe = [records](const std::filesystem::path& dir, const OcrRecord& rec) -> Res<void> {
    return records->with_conn(dir, [&](sqlite::Connection& c) { return records_db::insert_keyframe(c, rec); });
  };
  // One for the capture loop's lifetime: VACUUM at most once a week.
  auto vacuum = std::make_shared<storage::VacuumRecord>();
  hooks.start_storage_cleanup = [keys, vacuum](const std::filesystem::path& dir, uint64_t limit,
                                               std::atomic<bool>& running) {
    runtime::spawn_blocking([dir, limit, keys, vacuum, &running] {
      struct Release {
        std::atomic<bool>& f;
        ~Release() { f.store(false); }
      } release{running};
      if (auto r = storage::cleanup_old_data(dir, keys, limit, *vacuum); !r)
        log::warn("app_lib::worker", "Storage cleanup error: {}", r.error().to_string());
    }).detach();
  };
}

}  // namespace app_lib::worker
