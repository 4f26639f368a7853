#pragma once
// The recording time an MP4-family file (m4a, mp4, m4b, m4p) keeps in its movie header: the box
// "moov", inside it "mvhd", whose creation time counts seconds since 1904.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace app_lib::audio_notes::m4a_meta {

inline constexpr uint64_t kSeconds1904To1970 = 2'082'844'800;
inline constexpr int64_t kMaxAhead = 172'800;  // two days
inline constexpr int kMaxBoxes = 4096;

// The content range [start, end) of the first box of `type` among the sibling boxes from
// `start` to `end` of the open file; none when absent, malformed, or past 4096 boxes. Size 0
// runs to `end`, size 1 has a 64-bit size after the type.
std::optional<std::pair<uint64_t, uint64_t>> find_box(int fd, uint64_t start, uint64_t end, std::string_view type);

// The creation time as Unix seconds; none when the file cannot be read, has no movie header,
// the time is 0 or not after 1970, or lies more than two days after `now_unix` (not checked when
// `now_unix` is negative, a clock before 1970).
std::optional<int64_t> read_creation_unix(const std::filesystem::path& path, int64_t now_unix);
std::optional<int64_t> read_creation_unix(const std::filesystem::path& path);

}  // namespace app_lib::audio_notes::m4a_meta
