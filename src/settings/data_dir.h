#pragma once
// Two folders, told apart by name: the settings home, fixed at ~/.tallowen, where settings.json
// lives; and the data folder of the databases and screenshots, which starts there and which the
// user may move (`WorkerConfig::data_dir`, the `set_data_dir` command). Both are created 0700.
#include <filesystem>

#include "base/error.h"

namespace app_lib::storage {

// The settings home: the home folder (platform::Paths::home) joined with ".tallowen", also the
// first data folder. Computed on every call; not created here.
std::filesystem::path data_dir();

// Creates a data folder `dir` and its missing parents with mode 0700. An existing folder is left
// as it is.
Res<void> create_data_dir(const std::filesystem::path& dir);

// Whether `dir` may become the data folder, created when missing (then it is new and empty). An
// existing one must be a folder of the current user, writable, and either empty or already a data
// folder of this application (it holds records.db or analytics.db): the capture and the storage
// clean-up write and delete under it. Refused with the reason; nothing is touched then.
Res<void> accept_data_dir(const std::filesystem::path& dir);

}  // namespace app_lib::storage
