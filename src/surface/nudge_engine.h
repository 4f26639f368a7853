#pragma once
// The nudge engine: fed the frontmost application tick by tick, it suggests a notification when
// the user hops between too many applications within ten minutes, or when a distraction (a
// browser on an entertainment site, an application of a non-work category) stays in front too
// long. Time comes in as an argument, so a test drives it with any instants it likes.
//
//   if (auto n = engine.on_tick(app.name, app.window_title, categories, clock.now())) {
//     auto [title, body] = notification_text(*n, engine.settings().tone);
//     notify(title, body);
//   }
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "apps/app_identifier.h"
#include "base/clock.h"
#include "settings/nudge_settings.h"

namespace app_lib::nudge_engine {

struct AppSwitches {
  std::uint64_t count = 0;  // distinct applications
  bool operator==(const AppSwitches&) const = default;
};
struct LongDistraction {
  std::string app;
  std::uint64_t minutes = 0;
  bool operator==(const LongDistraction&) const = default;
};
using Nudge = std::variant<AppSwitches, LongDistraction>;

struct Thresholds {
  std::chrono::seconds distraction;
  std::chrono::seconds cooldown;
  std::size_t distinct_apps;
};
Thresholds thresholds(NudgeSensitivity s);

inline constexpr std::chrono::seconds kMinDwell{3};
inline constexpr std::chrono::seconds kSwitchWindow{600};
inline constexpr std::array<std::string_view, 11> kBrowserKeywords = {
    "youtube", "netflix", "twitch", "reddit", "twitter", "x.com", "instagram", "tiktok", "facebook", "vk.com", "vk —"};

// Whether a window title names an entertainment site. A keyword that is a domain counts only as a
// whole domain or a subdomain of it: "x.com" is not in "dropbox.com".
bool title_is_distracting(std::string_view title);

class NudgeEngine {
 public:
  using Instant = Clock::Instant;

  explicit NudgeEngine(NudgeSettings settings = {}) : settings_(std::move(settings)) {}

  // One capture tick with the application in front; a nudge when one is due.
  std::optional<Nudge> on_tick(std::string_view app, std::string_view title, const AppCategoriesConfig& categories,
                               Instant now);
  // Nothing was watched from `from` to `to` (the display slept, nothing was captured): that time
  // counts for no application, so a distraction or a dwell goes on where it stood.
  void skip_absence(Instant from, Instant to);
  // Replaces the settings; turning the engine off forgets everything it watched.
  void update_settings(NudgeSettings settings);
  const NudgeSettings& settings() const { return settings_; }

 private:
  void push_visit(std::string app, Instant left);
  void clear_visits();
  bool cooled_down(Instant now, std::chrono::seconds cooldown) const;

  NudgeSettings settings_;
  std::deque<std::pair<std::string, Instant>> recent_visits_;
  std::unordered_map<std::string, std::size_t> visit_counts_;  // of recent_visits_, by name
  std::optional<std::string> distraction_app_;
  std::optional<std::string> current_app_;
  std::optional<Instant> distraction_start_;
  std::optional<Instant> last_nudge_;
  std::optional<Instant> current_since_;
};

// The notification's title and body for a nudge in the chosen tone.
std::pair<std::string, std::string> notification_text(const Nudge& nudge, NudgeTone tone);

}  // namespace app_lib::nudge_engine
