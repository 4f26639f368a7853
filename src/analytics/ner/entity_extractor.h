#pragma once
// The language model's entities of one screen text, streamed to the page one by one while the
// model is still answering: the model is made to call the tool `emit_entities`, the tool call's
// arguments are read as they arrive, and every complete entity object is cut out of the growing
// text, matched against the user's entity wiki and sent at once.
//
//   auto r = entity_extractor::extract_entities(send, ocr_text, deps);
//   // the page got {"entity":{"match":…,"name":…,"type":…},"type":"entity"}… then {"type":"done"}
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/llm/config.h"
#include "analytics/llm/llm_error.h"
#include "base/error.h"
#include "json/json.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::entity_extractor {

inline constexpr std::size_t kMinTextBytes = 30;
inline constexpr std::size_t kMaxEntities = 10;
inline constexpr std::chrono::milliseconds kTimeout{120'000};

struct CallOptions {
  double temperature = 0.0;
  std::uint32_t max_tokens = 700;  // the own endpoint gets at least 6000
};

json::Value build_body(const analytics::llm::config::LlmConfig& cfg, std::string_view ocr_text,
                       const CallOptions& options = {});

// Cuts the objects of the "entities" array out of a tool call's arguments as they grow. Each call
// is handed the whole text so far and scans only the bytes it has not seen.
class IncrementalEntitiesParser {
 public:
  std::vector<json::Value> feed(std::string_view text);

 private:
  bool started = false;
  std::size_t pos = 0;
  std::uint32_t depth = 0;
  bool obj_open = false;
  std::size_t obj_start = 0;
  bool in_string = false;
  bool escape = false;
};

using Send = std::function<void(const json::Value& message)>;

// Checks, matches and sends one entity object; names already sent (any letter case) are dropped.
void emit_entity(const Send& send, sqlite::Connection* wiki, const json::Value& entity, std::set<std::string>& sent);

// The command's text for a configuration failure: "limit_exceeded:…" for a transient 429.
std::string map_entity_llm_error(const analytics::llm::LlmError& e);

struct Deps {
  auth::Context ctx;
  // A fresh analytics.db connection for the wiki matches; its failure only means no matches.
  std::function<Res<sqlite::Connection>()> open_wiki;
};

// The whole command; the error is the command's reply text (no "done" is sent then).
Result<void, std::string> extract_entities(const Send& send, std::string_view ocr_text, const Deps& deps);

}  // namespace app_lib::entity_extractor
