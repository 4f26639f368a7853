#pragma once
// The keys of stored episodes: the hash a resolved open question is stored under, and the text key
// of one episode. Beside the episodes storage, which stores and compares under them.
#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib::context_memory {

// SHA-256 of the question's UTF-8 text trimmed of Unicode white space at both ends, as 64
// lower-case hex digits. Resolved marks are stored under it, so a mark follows the text.
std::string question_hash(std::string_view question);

// "2025-03-04_09-00_ep2": date, two-digit hour, anchor rank.
std::string episode_key(std::string_view date, std::uint32_t hour, std::int64_t anchor_rank);

}  // namespace app_lib::context_memory
