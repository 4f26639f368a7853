#include "analytics/entity_wiki/episode_ref.h"

#include <charconv>

namespace app_lib::analytics::entity_wiki {

namespace {

// The whole text as a decimal number of type T; a leading "+" is allowed.
template <class T>
std::optional<T> decimal(std::string_view s) {
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || (plus && s.front() == '-')) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<EpisodeRef> parse_episode_ref(std::string_view ref) {
  const size_t us = ref.find('_');
  if (us == std::string_view::npos) return std::nullopt;
  const std::string_view rest = ref.substr(us + 1);
  const size_t ep = rest.find("_ep");
  if (ep == std::string_view::npos) return std::nullopt;
  const std::string_view time = rest.substr(0, ep);
  auto hour = decimal<uint32_t>(time.substr(0, time.find('-')));
  auto rank = decimal<int64_t>(rest.substr(ep + 3));
  if (!hour || !rank) return std::nullopt;
  return EpisodeRef{std::string(ref.substr(0, us)), *hour, *rank};
}

}  // namespace app_lib::analytics::entity_wiki
