#pragma once
// Connects the capture loop and the OCR stage to records.db and to the storage cleanup.
#include <memory>

#include "records/db_conn_holder.h"
#include "sqlite/key_source.h"
#include "capture/worker.h"

namespace app_lib::worker {

// Heartbeats and keyframes go through `records` (the shared records.db connection); the cleanup
// runs on the blocking pool under the process-wide cleanup flag, opens records.db with `keys`, and
// logs its failure as "Storage cleanup error: {}".
void attach_db(WorkerDeps& deps, std::shared_ptr<db_conn_holder::DbConnHolder> records, sqlite::KeySource keys);

}  // namespace app_lib::worker
