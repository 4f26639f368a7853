#include "capture/look_capture.h"

#include <bit>
#include <ctime>

#include "base/logging.h"
#include "capture/frame_hash.h"
#include "base/text_util.h"
#include "json/json.h"

namespace app_lib::look_capture {

namespace fs = std::filesystem;

namespace {

// <data_dir>/screenshots/<YYYY-MM-DD>/look-<time>-<ms>.webp from one reading of the clock.
fs::path look_shot_path(const fs::path& data_dir, const Clock& clock) {
  const int64_t ms = clock.unix_millis();
  const std::time_t t = ms / 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char day[16], time[32];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  std::strftime(time, sizeof time, "%H-%M-%S", &tm);
  char frac[8];
  std::snprintf(frac, sizeof frac, "-%03d", int(ms % 1000));
  return data_dir / "screenshots" / day / (std::string("look-") + time + frac + ".webp");
}

Res<std::string> ocr_and_delete(const Deps& deps, const fs::path& file) {
  auto text = deps.ocr(file);
  std::error_code ec;
  fs::remove(file, ec);
  return text;
}

std::string object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Object{};
  for (const auto& [k, m] : members) v.get_object().insert_or_assign(k, m);
  return json::to_text(v);
}

}  // namespace

Res<std::string> capture_look_frame(LookState& state, const Deps& deps, const fs::path& data_dir, bool force) {
  if (!force) {
    if (auto pid = deps.frontmost_pid(); pid && *pid != deps.own_pid) state.set_target_pid(*pid);
  }
  const auto target = state.target_pid();
  if (!target) {
    log::info("app_lib", "[look] no target pid — no_target");
    return object({{"no_target", true}});
  }
  log::info("app_lib", "[look] target pid = {} (force={})", *target, force);
  auto frame = deps.capture_window(*target);
  if (!frame) {
    log::info("app_lib", "[look] no window for target pid ({}) — no_target", frame.error().message());
    return object({{"no_target", true}});
  }
  const uint64_t h = hash::dhash(*frame);
  if (!force) {
    if (auto last = state.last_hash(); last && std::popcount(*last ^ h) <= 1) return object({{"unchanged", true}});
  }
  const fs::path file = look_shot_path(data_dir, *deps.clock);
  if (auto saved = deps.save(*frame, file); !saved) return Unexpected<Error>{std::move(saved).error()};
  auto text = ocr_and_delete(deps, file);
  if (!text) return text;
  log::info("app_lib", "[look] ocr {} chars (force={})", text_util::to_u32(*text).size(), force);
  state.set_last_hash(h);
  return object({{"ocr_text", *text}, {"unchanged", false}});
}

Res<std::string> capture_for_overlay(std::optional<fs::path> shot, const Deps& deps) {
  if (!shot) {
    auto frame = deps.capture_screen();
    if (!frame) return Unexpected<Error>{std::move(frame).error()};
    if (!deps.shots) return fail("no folder for the overlay's screenshots");
    auto file = deps.shots->next("overlay");
    if (!file) return Unexpected<Error>{std::move(file).error()};
    if (auto saved = deps.save(*frame, *file); !saved) return Unexpected<Error>{std::move(saved).error()};
    shot = *file;
  }
  auto text = ocr_and_delete(deps, *shot);
  if (!text) return text;
  return object({{"ocr_text", *text}});
}

}  // namespace app_lib::look_capture
