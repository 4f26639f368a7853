#pragma once
// What the user has been doing without interruption right now, from the newest capture records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "records/ocr_record.h"

namespace app_lib::current_session {

struct CurrentSession {
  std::string app;
  std::string window_title;
  std::int64_t duration_secs = 0;
  std::string started_at;  // time of day of the session's oldest record
  bool operator==(const CurrentSession&) const = default;
};

constexpr auto json_record(CurrentSession*) {
  using json::field;
  using R = CurrentSession;
  return json::record<R>("CurrentSession", field("app", &R::app), field("window_title", &R::window_title),
                         field("duration_secs", &R::duration_secs), field("started_at", &R::started_at));
}

// A gap longer than this between two records ends the session.
inline constexpr std::int64_t kMaxGapSecs = 300;
// Other applications in between end it when the session app was last seen longer ago than this.
inline constexpr std::int64_t kMaxInterruptionSecs = 120;

// `records` newest first (the caller's order is trusted, not sorted here).
std::optional<CurrentSession> compute(const std::vector<OcrRecord>& records);

// Compact JSON; "null" when absent.
std::string serialize_session(const std::optional<CurrentSession>& s);

}  // namespace app_lib::current_session
