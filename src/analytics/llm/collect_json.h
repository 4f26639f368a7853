#pragma once
// Integer lists taken from model replies.
#include <cstdint>
#include <vector>

#include "json/json_value.h"

namespace app_lib::analytics {

// Keeps, in order, the elements of a JSON array that are integers within the signed 64-bit
// range; every other element (texts, 3.0, larger integers, null, arrays, objects) is skipped.
// A value that is not an array gives an empty list.
std::vector<std::int64_t> collect_json_i64s(const json::Value& array);
std::vector<std::int64_t> collect_json_i64s(const json::Array& elements);

}  // namespace app_lib::analytics
