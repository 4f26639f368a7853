#pragma once
// The texts of the episode note's model call: the fixed system prompt and the user message of one
// anchor.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::analytics::episode_expander::prompts {

const std::string& single_pass_system();

// The hour (two digits), the duration (one decimal), the apps joined with ", " ("—" for none),
// label and summary as given, and the fragments ("(no OCR fragments found)" when blank).
std::string build_single_pass_user(std::string_view label, std::string_view summary, std::string_view date,
                                   uint32_t hour, const std::vector<std::string>& apps, double duration_min,
                                   std::string_view fragments);

}  // namespace app_lib::analytics::episode_expander::prompts
