// JSON engine throughput on a ~10 MB array of capture-like records, next to nlohmann-json.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"

namespace benchrec {
using namespace app_lib;

struct Block {
  std::string text;
  std::array<float, 4> bbox{};
  float confidence = 0;
};
constexpr auto json_record(Block*) {
  return json::record<Block>("Block", json::field("text", &Block::text), json::field("bbox", &Block::bbox),
                             json::field("confidence", &Block::confidence));
}

struct Capture {
  std::int64_t id = 0;
  std::int64_t timestamp = 0;
  std::string app;
  std::string window_title;
  std::string text;
  std::vector<Block> blocks;
  double focus_score = 0;
  float confidence = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> url;
};
constexpr auto json_record(Capture*) {
  using json::field;
  return json::record<Capture>(
      "Capture", field("id", &Capture::id), field("timestamp", &Capture::timestamp), field("app", &Capture::app),
      field("window_title", &Capture::window_title), field("text", &Capture::text), field("blocks", &Capture::blocks),
      field("focus_score", &Capture::focus_score), field("confidence", &Capture::confidence),
      field("width", &Capture::width), field("height", &Capture::height), field("url", &Capture::url));
}

// nlohmann's typed mapping of the same records.
void to_json(nlohmann::json& j, const Block& b) {
  j = nlohmann::json{{"text", b.text}, {"bbox", b.bbox}, {"confidence", b.confidence}};
}
void from_json(const nlohmann::json& j, Block& b) {
  j.at("text").get_to(b.text);
  j.at("bbox").get_to(b.bbox);
  j.at("confidence").get_to(b.confidence);
}
void to_json(nlohmann::json& j, const Capture& c) {
  j = nlohmann::json{{"id", c.id},
                     {"timestamp", c.timestamp},
                     {"app", c.app},
                     {"window_title", c.window_title},
                     {"text", c.text},
                     {"blocks", c.blocks},
                     {"focus_score", c.focus_score},
                     {"confidence", c.confidence},
                     {"width", c.width},
                     {"height", c.height},
                     {"url", c.url ? nlohmann::json(*c.url) : nlohmann::json(nullptr)}};
}
void from_json(const nlohmann::json& j, Capture& c) {
  j.at("id").get_to(c.id);
  j.at("timestamp").get_to(c.timestamp);
  j.at("app").get_to(c.app);
  j.at("window_title").get_to(c.window_title);
  j.at("text").get_to(c.text);
  j.at("blocks").get_to(c.blocks);
  j.at("focus_score").get_to(c.focus_score);
  j.at("confidence").get_to(c.confidence);
  j.at("width").get_to(c.width);
  j.at("height").get_to(c.height);
  const auto& u = j.at("url");
  if (u.is_null()) {
    c.url.reset();
  } else {
    c.url = u.get<std::string>();
  }
}
}  // namespace benchrec

namespace {
using namespace app_lib;
using benchrec::Capture;

const std::vector<Capture>& records() {
  static const std::vector<Capture> recs = [] {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(0, 1920);
    std::uniform_real_distribution<float> unit(0, 1);
    const char* words[] = {"editor", "terminal",   "build",     "résumé", "meeting", "notes",   "commit", "review",
                           "deploy", "\"quoted\"", "tab\there", "graph",  "window",  "capture", "focus"};
    auto sentence = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += words[rng() % std::size(words)];
      }
      return s;
    };
    std::vector<Capture> v;
    std::size_t bytes = 0;
    for (std::int64_t id = 1; bytes < 10'000'000; ++id) {
      Capture c;
      c.id = id;
      c.timestamp = 1'760'000'000 + id * 30;
      c.app = "Code Editor";
      c.window_title = sentence(6);
      c.text = sentence(40);
      int nb = 6 + static_cast<int>(rng() % 6);
      for (int b = 0; b < nb; ++b)
        c.blocks.push_back({sentence(5), {pos(rng), pos(rng), pos(rng) / 4, pos(rng) / 20}, unit(rng)});
      c.focus_score = unit(rng) * 100;
      c.confidence = unit(rng);
      c.width = 1920;
      c.height = 1080;
      if (id % 3 == 0) c.url = "https://example.org/page/" + std::to_string(id);
      bytes += json::to_text(c).size();
      v.push_back(std::move(c));
    }
    return v;
  }();
  return recs;
}

// Each benchmark runs its body once untimed first, and the allocator keeps freed memory
// instead of unmapping it, so page faults on a fresh 10 MB buffer and the state left by the
// benchmark before do not decide the figures (the same for both libraries).
const bool kAllocatorPinned = [] {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

const std::string& document() {
  static const std::string doc = json::to_text(records());
  return doc;
}

void BM_Ours_ParseTyped(benchmark::State& st) {
  const std::string& doc = document();
  benchmark::DoNotOptimize(json::from_text<std::vector<Capture>>(doc));
  for (auto _ : st) {
    auto r = json::from_text<std::vector<Capture>>(doc);
    if (!r) st.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
}

void BM_Nlohmann_ParseTyped(benchmark::State& st) {
  const std::string& doc = document();
  benchmark::DoNotOptimize(nlohmann::json::parse(doc).get<std::vector<Capture>>());
  for (auto _ : st) {
    auto recs = nlohmann::json::parse(doc).get<std::vector<Capture>>();
    benchmark::DoNotOptimize(recs);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
}

void BM_Ours_ParseValue(benchmark::State& st) {
  const std::string& doc = document();
  benchmark::DoNotOptimize(json::parse_value(doc));
  for (auto _ : st) {
    auto r = json::parse_value(doc);
    if (!r) st.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
}

void BM_Nlohmann_ParseValue(benchmark::State& st) {
  const std::string& doc = document();
  benchmark::DoNotOptimize(nlohmann::json::parse(doc));
  for (auto _ : st) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
}

void BM_Ours_WriteTyped(benchmark::State& st) {
  const auto& recs = records();
  std::size_t n = 0;
  benchmark::DoNotOptimize(json::to_text(recs));
  for (auto _ : st) {
    std::string s = json::to_text(recs);
    n = s.size();
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * n));
}

void BM_Nlohmann_WriteTyped(benchmark::State& st) {
  const auto& recs = records();
  std::size_t n = 0;
  benchmark::DoNotOptimize(nlohmann::json(recs).dump());
  for (auto _ : st) {
    std::string s = nlohmann::json(recs).dump();
    n = s.size();
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * n));
}

void BM_Ours_WriteValue(benchmark::State& st) {
  const json::Value v = *json::parse_value(document());
  std::size_t n = 0;
  benchmark::DoNotOptimize(json::to_text(v));
  for (auto _ : st) {
    std::string s = json::to_text(v);
    n = s.size();
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * n));
}

void BM_Nlohmann_WriteValue(benchmark::State& st) {
  const nlohmann::json j = nlohmann::json::parse(document());
  std::size_t n = 0;
  benchmark::DoNotOptimize(j.dump());
  for (auto _ : st) {
    std::string s = j.dump();
    n = s.size();
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * n));
}

}  // namespace

BENCHMARK(BM_Ours_ParseTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_ParseTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_ParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_ParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_WriteTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_WriteTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_WriteValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_WriteValue)->Unit(benchmark::kMillisecond);
