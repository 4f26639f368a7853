#include "surface/nudge_engine.h"

#include <fmt/format.h>

#include <algorithm>

#include "apps/app_categories.h"
#include "base/text_util.h"

namespace app_lib::nudge_engine {
namespace {

using std::chrono::seconds;

seconds whole_seconds(Clock::Instant from, Clock::Instant to) { return std::chrono::duration_cast<seconds>(to - from); }

bool is_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool contains_keyword(std::string_view lower_title, std::string_view keyword) {
  if (keyword.find('.') == std::string_view::npos) return lower_title.find(keyword) != std::string_view::npos;
  for (auto at = lower_title.find(keyword); at != std::string_view::npos; at = lower_title.find(keyword, at + 1)) {
    const std::size_t end = at + keyword.size();
    const bool starts = at == 0 || !is_domain_char(lower_title[at - 1]);
    const bool ends = end == lower_title.size() || !is_domain_char(lower_title[end]);
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

Thresholds thresholds(NudgeSensitivity s) {
  switch (s) {
    case NudgeSensitivity::Relaxed: return {seconds(1800), seconds(1200), 7};
    case NudgeSensitivity::Normal: return {seconds(900), seconds(900), 5};
    case NudgeSensitivity::Strict: return {seconds(300), seconds(600), 3};
  }
  return {seconds(900), seconds(900), 5};
}

bool title_is_distracting(std::string_view title) {
  const std::string lower = text_util::to_lower_unicode(title);
  return std::any_of(kBrowserKeywords.begin(), kBrowserKeywords.end(),
                     [&](std::string_view k) { return contains_keyword(lower, k); });
}

void NudgeEngine::push_visit(std::string app, Instant left) {
  ++visit_counts_[app];
  recent_visits_.emplace_back(std::move(app), left);
}

void NudgeEngine::clear_visits() {
  recent_visits_.clear();
  visit_counts_.clear();
}

bool NudgeEngine::cooled_down(Instant now, seconds cooldown) const {
  return !last_nudge_ || whole_seconds(*last_nudge_, now) >= cooldown;
}

std::optional<Nudge> NudgeEngine::on_tick(std::string_view app, std::string_view title,
                                          const AppCategoriesConfig& categories, Instant now) {
  if (!settings_.enabled) return std::nullopt;
  const Thresholds t = thresholds(settings_.sensitivity);

  if (!current_app_) {
    current_app_ = std::string(app);
    current_since_ = now;
  } else if (*current_app_ != app) {
    if (current_since_ && whole_seconds(*current_since_, now) >= kMinDwell) push_visit(*current_app_, now);
    current_app_ = std::string(app);
    current_since_ = now;
  }

  while (!recent_visits_.empty() && recent_visits_.front().second < now - kSwitchWindow) {
    auto it = visit_counts_.find(recent_visits_.front().first);
    if (--it->second == 0) visit_counts_.erase(it);
    recent_visits_.pop_front();
  }

  std::size_t count = visit_counts_.size();
  if (current_since_ && whole_seconds(*current_since_, now) >= kMinDwell && !visit_counts_.contains(*current_app_))
    ++count;
  if (count >= t.distinct_apps && cooled_down(now, t.cooldown)) {
    last_nudge_ = now;
    clear_visits();
    return AppSwitches{count};
  }

  bool distracting = false;
  const std::string lower_app = text_util::to_lower_unicode(app);
  const bool ignored = std::any_of(settings_.ignore_apps.begin(), settings_.ignore_apps.end(),
                                   [&](const std::string& a) { return text_util::to_lower_unicode(a) == lower_app; });
  if (!ignored) {
    const std::string& category = app_categories::get_category(categories, app);
    if (category == "browser")
      distracting = title_is_distracting(title);
    else
      distracting = std::find(categories.non_work_categories.begin(), categories.non_work_categories.end(), category) !=
                    categories.non_work_categories.end();
  }
  if (!distracting) {
    distraction_start_.reset();
    distraction_app_.reset();
    return std::nullopt;
  }

  if (!distraction_start_) {
    distraction_start_ = now;
    distraction_app_ = std::string(app);
  }
  const seconds held = whole_seconds(*distraction_start_, now);
  if (held >= t.distraction && cooled_down(now, t.cooldown)) {
    last_nudge_ = now;
    distraction_start_ = now;
    return LongDistraction{*distraction_app_, static_cast<std::uint64_t>(held.count() / 60)};
  }
  return std::nullopt;
}

void NudgeEngine::skip_absence(Instant from, Instant to) {
  if (to <= from) return;
  const auto gap = to - from;
  if (distraction_start_) *distraction_start_ += gap;
  if (current_since_) *current_since_ += gap;
}

void NudgeEngine::update_settings(NudgeSettings settings) {
  const bool turned_off = settings_.enabled && !settings.enabled;
  settings_ = std::move(settings);
  if (!turned_off) return;
  clear_visits();
  distraction_start_.reset();
  distraction_app_.reset();
  last_nudge_.reset();
  current_app_.reset();
  current_since_.reset();
}

std::pair<std::string, std::string> notification_text(const Nudge& nudge, NudgeTone tone) {
  if (const auto* s = std::get_if<AppSwitches>(&nudge)) {
    const std::string title = "Too many app switches";
    switch (tone) {
      case NudgeTone::Supportive:
        return {title, fmt::format("You've moved through {} apps in the last few minutes. Try staying with one task — "
                                   "going deeper often helps.",
                                   s->count)};
      case NudgeTone::Neutral:
        return {title,
                fmt::format("{} unique apps in the last few minutes. You may want to narrow your focus.", s->count)};
      case NudgeTone::Direct: return {title, fmt::format("{} apps — context is breaking. Close the extras.", s->count)};
    }
  }
  const auto& d = std::get<LongDistraction>(nudge);
  const std::string title = "Long distraction";
  switch (tone) {
    case NudgeTone::Supportive:
      return {title, fmt::format("{} min in {} already — taking a break, or ready to refocus?", d.minutes, d.app)};
    case NudgeTone::Neutral: return {title, fmt::format("{}: {} min off-task.", d.app, d.minutes)};
    case NudgeTone::Direct: return {title, fmt::format("{} — {} min. Time to refocus.", d.app, d.minutes)};
  }
  return {title, ""};
}

}  // namespace app_lib::nudge_engine
