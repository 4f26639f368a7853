#include "analytics/llm/collect_json.h"

namespace app_lib::analytics {

std::vector<std::int64_t> collect_json_i64s(const json::Array& elements) {
  std::vector<std::int64_t> out;
  for (const json::Value& v : elements) {
    if (v.is_f64()) continue;  // 3.0 is not an integer here
    if (auto i = v.as_i64()) out.push_back(*i);
  }
  return out;
}

std::vector<std::int64_t> collect_json_i64s(const json::Value& array) {
  if (!array.is_array()) return {};
  return collect_json_i64s(array.get_array());
}

}  // namespace app_lib::analytics
