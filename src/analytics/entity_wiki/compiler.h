#pragma once
// The page of one canonical entity: the model assembles it (or updates it) from the freshest
// mentions with one forced tool call; the reply is checked, related entities are kept only from
// a whitelist built from the data, and the page is stored in the entity's row.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/db/entities.h"
#include "analytics/db/mentions.h"
#include "analytics/entity_wiki/compile_runs.h"
#include "analytics/llm/config.h"
#include "base/error.h"
#include "json/json_value.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics::entity_wiki {

// Limits how many compiles of one pass run at once.
class PermitPool {
 public:
  explicit PermitPool(std::size_t permits) : free_(permits) {}
  // Waits for a free permit (the waiting task thread counts as idle); gives it back when it goes.
  class Permit {
   public:
    explicit Permit(PermitPool* pool) : pool_(pool) { pool_->acquire(); }
    Permit(Permit&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)) {}
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (pool_) pool_->release();
    }

   private:
    PermitPool* pool_;
  };

 private:
  void acquire();
  void release();
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t free_;
};

namespace compiler {

inline constexpr uint32_t kMentionLimit = 6;

struct CompileInput {
  Deps deps;
  llm::config::LlmConfig config;
  std::string canonical_name;
  std::string entity_type;
  std::vector<std::string> aliases;
};

// Success also when there was nothing to compile. Writes the page only if the row is still as
// the compile read it; an edit made meanwhile makes the compile fail instead of being lost.
Res<void> compile_entity(const CompileInput& input);

std::string render_existing_summary(const analytics_db::EntityRow& row);
std::set<std::string> build_allowed_related(sqlite::Connection& conn, std::string_view canonical_name,
                                            const std::vector<analytics_db::MentionContext>& mentions,
                                            const analytics_db::EntityRow* row);
Res<void> require_array_field(const json::Value& args, std::string_view member);
void filter_related_by_whitelist(json::Value& args, const std::set<std::string>& whitelist);
const std::string& system_prompt();

}  // namespace compiler

namespace prompts {
std::string build_compiler_user(std::string_view name, std::string_view type, const std::optional<std::string>& summary,
                                const std::vector<analytics_db::MentionContext>& mentions,
                                const std::set<std::string>& whitelist);
}  // namespace prompts

namespace tools {
std::vector<json::Value> compiler_tools();
}  // namespace tools

}  // namespace app_lib::analytics::entity_wiki
