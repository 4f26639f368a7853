#include "analytics/db/episode_keys.h"

#include <openssl/sha.h>

#include <fmt/format.h>

#include "base/text_util.h"

namespace app_lib::context_memory {

std::string question_hash(std::string_view question) {
  const std::string_view t = text_util::is_valid_utf8(question) ? text_util::trim_unicode(question) : question;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(t.data()), t.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string episode_key(std::string_view date, std::uint32_t hour, std::int64_t anchor_rank) {
  return fmt::format("{}_{:02}-00_ep{}", date, hour, anchor_rank);
}

}  // namespace app_lib::context_memory
