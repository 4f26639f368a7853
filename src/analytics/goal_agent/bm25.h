#pragma once
// A small in-memory Okapi BM25 index over one day's screen records, for the goal agent's text
// search. Immutable after construction, so several agents may search it at once.
//
//   Bm25 index({"error in build", "build passed"});
//   auto hits = index.search("build error", 10);   // (0, 0.875…), (1, 0.182…)
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace app_lib::analytics::goal_agent::bm25 {

// The lower-cased maximal runs of three or more ASCII letters, in text order, repeats included.
// Any other character (digit, punctuation, a letter outside ASCII) ends a run.
std::vector<std::string> tokenize(std::string_view text);

struct Hit {
  std::size_t index = 0;
  double score = 0.0;
  bool operator==(const Hit&) const = default;
};

class Bm25 {
 public:
  static constexpr double kK1 = 1.5;
  static constexpr double kB = 0.75;

  explicit Bm25(const std::vector<std::string>& documents);

  // At most k hits scoring above zero, best first; equal scores keep ascending document order.
  std::vector<Hit> search(std::string_view query, std::size_t k) const;

  std::size_t size() const { return docs_.size(); }
  double avgdl() const { return avgdl_; }
  // 0 for a term of no document.
  double idf(const std::string& term) const;

 private:
  std::vector<std::vector<std::string>> docs_;
  std::unordered_map<std::string, double> idf_;
  double avgdl_ = 0.0;
};

}  // namespace app_lib::analytics::goal_agent::bm25
