#include "records/db_conn_holder.h"

#include <vector>

namespace app_lib::db_conn_holder {

namespace {
std::vector<std::filesystem::path> parts(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> out;
  for (const auto& c : p) {
    if (c.empty() || (c == "." && !out.empty())) continue;
    out.push_back(c);
  }
  return out;
}
}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) { return parts(a) == parts(b); }

}  // namespace app_lib::db_conn_holder
