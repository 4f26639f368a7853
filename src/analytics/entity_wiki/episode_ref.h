#pragma once
// Reading an episode reference ("2025-03-04_14-00_ep2") back into its parts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace app_lib::analytics::entity_wiki {

// The episode a fact or mention comes from.
struct EpisodeRef {
  std::string date;
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  bool operator==(const EpisodeRef&) const = default;
};

// The date is the text before the first "_"; after it, the first "-"-separated piece before
// "_ep" is the hour (unsigned, "+" allowed) and the text after "_ep" the rank (signed). Nothing
// for anything else, a voice-note reference ("audio_7") included.
std::optional<EpisodeRef> parse_episode_ref(std::string_view ref);

constexpr auto json_record(EpisodeRef*) {
  using json::field;
  using R = EpisodeRef;
  return json::record<R>("EpisodeRef", field("date", &R::date), field("hour", &R::hour),
                         field("anchor_rank", &R::anchor_rank));
}

}  // namespace app_lib::analytics::entity_wiki
