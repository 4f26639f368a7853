#include "analytics/db/episode_keys.h"

#include <fmt/format.h>

#include "base/sha256.h"
#include "base/text_util.h"

namespace app_lib::context_memory {

std::string question_hash(std::string_view question) {
  const std::string_view t = text_util::is_valid_utf8(question) ? text_util::trim_unicode(question) : question;
  return sha256_hex(t);
}

std::string episode_key(std::string_view date, std::uint32_t hour, std::int64_t anchor_rank) {
  return fmt::format("{}_{:02}-00_ep{}", date, hour, anchor_rank);
}

}  // namespace app_lib::context_memory
