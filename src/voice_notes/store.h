#pragma once
// The voice-note store: the table `audio_sources` in analytics.db.
#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::audio_notes::store {

// Creates the table and its indexes, then adds the columns of later versions (each ALTER's
// failure, typically a column that already exists, is ignored). Run last by
// app_lib::analytics_db::init_schema on every open.
Res<void> init_schema(sqlite::Connection& conn);

}  // namespace app_lib::audio_notes::store
