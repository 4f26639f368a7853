// Compact replies of the command result records, wherever each record lives.
#include <gtest/gtest.h>

#include <cmath>

#include "analytics/entity_wiki/export_records.h"
#include "analytics/context_memory.h"
#include "commands/command_results.h"
#include "mcp/mcp_status.h"
#include "records/records_db.h"

using namespace app_lib;
using namespace app_lib::command_results;
using analytics::entity_wiki::WikiExportResult;
using mcp_server::mcp_endpoint;
using mcp_server::mcp_tool_infos;
using mcp_server::McpStatus;
using mcp_server::McpToolInfo;
using records_db::OcrSearchHit;

TEST(CommandResults, CompactReplies) {
  McpStatus stopped{false, mcp_endpoint(8787), 8787, "tok", std::nullopt, {{"get_day", "One day"}}, false, false,
                    2,     1'700'000'000};
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {write_reply(PermissionStatus{}), R"({"accessibility":false,"screen_recording":false})"},
      {write_reply(stopped),
       R"({"running":false,"endpoint":"http://127.0.0.1:8787/mcp","port":8787,"token":"tok","last_error":null,)"
       R"("tools":[{"name":"get_day","description":"One day"}],"ever_enabled":false,"writes_enabled":false,)"
       R"("refused_requests":2,"last_refused_at":1700000000})"},
      {write_reply(WikiExportResult{"/tmp/w", 3, 2}),
       R"({"target_dir":"/tmp/w","entities_written":3,"types_indexed":2})"},
      {write_reply(std::vector<context_memory::ExpansionSearchHit>{{"2026-01-02", 9, 1, std::nullopt, "s"}}),
       R"([{"date":"2026-01-02","hour":9,"anchor_rank":1,"title":null,"snippet":"s"}])"},
      {write_reply(std::vector<context_memory::ExpansionSearchHit>{}), "[]"},
      {write_reply(ExpansionDateCount{"2026-01-02", 4}), R"({"date":"2026-01-02","episode_count":4})"},
      {write_reply(EntityMentionItem{"2026-01-02", 23, -1, "t", std::nullopt}),
       R"({"date":"2026-01-02","hour":23,"anchor_rank":-1,"title":"t","note":null})"},
      {write_reply(OcrSearchHit{1700000000, "2023-11-14 22:13:20", "Code", "w", std::nullopt, "txt", "<b>x</b>", -1.5}),
       R"({"timestamp":1700000000,"datetime":"2023-11-14 22:13:20","app":"Code","window_title":"w",)"
       R"("screenshot_path":null,"ocr_text":"txt","snippet":"<b>x</b>","rank":-1.5})"},
      {write_reply(OcrSearchHit{0, "", "", "", "/p.webp", std::nullopt, "", std::nan("")}),
       R"({"timestamp":0,"datetime":"","app":"","window_title":"","screenshot_path":"/p.webp","ocr_text":null,)"
       R"("snippet":"","rank":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CommandResults, McpToolEntriesFromDescriptions) {
  auto tools = json::parse_value(R"([
      {"name":"a","description":"A","inputSchema":{}},
      {"name":7,"description":"skipped"},
      {"description":"no name"},
      {"name":"b","description":null},
      {"name":"c"}])");
  ASSERT_TRUE(tools);
  EXPECT_EQ(mcp_tool_infos(tools->get_array()), (std::vector<McpToolInfo>{{"a", "A"}, {"b", ""}, {"c", ""}}));
}
