#pragma once
// The background daily image: every 900 s the current day is checked (four hours tracked, a daily
// summary with an archetype, no picture row yet); a qualified day is generated once, after a
// random delay below an hour.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "analytics/daily_image/daily_image.h"
#include "base/cancel.h"
#include "base/error.h"

namespace app_lib::daily_image::autoloop {

inline constexpr std::string_view kLogTarget = "app_lib::daily_image::auto";
inline constexpr std::int64_t kMinTrackedMinutes = 240;

// Whether the day qualifies now.
Res<bool> should_trigger(const Deps& deps, std::string_view day);

struct LoopDeps {
  // The operations' key and account context (its clock times every wait and names today); the
  // data folder is taken per cycle.
  Deps base;
  // The folder of each cycle; empty: the settings' data_dir when set, else the default folder.
  std::function<std::filesystem::path()> data_dir;
  // The delay before a generation, in whole seconds 0..3599; empty: a uniform draw.
  std::function<std::int64_t()> random_delay;
};

// The settings' data_dir, read afresh, when set; else storage::data_dir().
std::filesystem::path settings_data_dir();

// Runs until the token is cancelled.
void run_loop(const LoopDeps& deps, const CancellationToken& cancel);

}  // namespace app_lib::daily_image::autoloop
