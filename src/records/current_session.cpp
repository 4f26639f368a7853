#include "records/current_session.h"

namespace app_lib::current_session {

namespace {
std::string time_of_day(const std::string& datetime) {
  auto t = datetime.find('T');
  if (t == std::string::npos) return datetime;
  auto end = datetime.find('T', t + 1);
  return datetime.substr(t + 1, end == std::string::npos ? std::string::npos : end - t - 1);
}
}  // namespace

std::optional<CurrentSession> compute(const std::vector<OcrRecord>& records) {
  if (records.empty() || records.front().app.empty()) return std::nullopt;
  const OcrRecord& newest = records.front();
  const std::string& app = newest.app;
  std::size_t start = 0;
  std::size_t i = 1;
  while (i < records.size()) {
    if (records[i - 1].timestamp - records[i].timestamp > kMaxGapSecs) break;
    if (records[i].app == app) {
      start = i++;
      continue;
    }
    std::size_t j = i + 1;
    bool found = false, stop = false;
    for (; j < records.size(); ++j) {
      if (records[j - 1].timestamp - records[j].timestamp > kMaxGapSecs) {
        stop = true;
        break;
      }
      if (records[j].app == app) {
        found = true;
        break;
      }
    }
    if (stop || !found) break;
    if (records[start].timestamp - records[j].timestamp > kMaxInterruptionSecs) break;
    start = j;
    i = j + 1;
  }
  const OcrRecord& first = records[start];
  return CurrentSession{newest.app, newest.window_title, newest.timestamp - first.timestamp,
                        time_of_day(first.datetime)};
}

std::string serialize_session(const std::optional<CurrentSession>& s) {
  return s ? json::to_text(*s) : std::string("null");
}

}  // namespace app_lib::current_session
