#pragma once
// Result records of IPC commands that belong to no other record family. Written compact as the
// commands' replies.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace app_lib::command_results {

// Reply of `check_permissions`.
struct PermissionStatus {
  bool accessibility = false;
  bool screen_recording = false;
  bool operator==(const PermissionStatus&) const = default;
};

struct McpToolInfo {
  std::string name;
  std::string description;
  bool operator==(const McpToolInfo&) const = default;
};

// State of the local MCP server.
struct McpStatus {
  bool running = false;
  std::string endpoint;
  std::uint16_t port = 0;
  std::string token;
  std::optional<std::string> last_error;
  std::vector<McpToolInfo> tools;
  bool ever_enabled = false;
  bool writes_enabled = false;
  bool operator==(const McpStatus&) const = default;
};

// Reply of `export_entity_wiki`.
struct WikiExportResult {
  std::string target_dir;
  std::uint64_t entities_written = 0;
  std::uint64_t types_indexed = 0;
  bool operator==(const WikiExportResult&) const = default;
};

// One hit of `search_expansions`.
struct ExpansionSearchHit {
  std::string date;
  std::uint32_t hour = 0;
  std::int64_t anchor_rank = 0;
  std::optional<std::string> title;
  std::string snippet;
  bool operator==(const ExpansionSearchHit&) const = default;
};

// One item of `list_expansion_dates`.
struct ExpansionDateCount {
  std::string date;
  std::int64_t episode_count = 0;
  bool operator==(const ExpansionDateCount&) const = default;
};

// One item of `entity_mentions`.
struct EntityMentionItem {
  std::string date;
  std::uint32_t hour = 0;
  std::int64_t anchor_rank = 0;
  std::optional<std::string> title;
  std::optional<std::string> note;
  bool operator==(const EntityMentionItem&) const = default;
};

// One hit of `search_records`.
struct OcrSearchHit {
  std::int64_t timestamp = 0;
  std::string datetime;
  std::string app;
  std::string window_title;
  std::optional<std::string> screenshot_path;
  std::optional<std::string> ocr_text;
  std::string snippet;
  double rank = 0.0;
  bool operator==(const OcrSearchHit&) const = default;
};

constexpr auto json_record(PermissionStatus*) {
  using json::field;
  using R = PermissionStatus;
  return json::record<R>("PermissionStatus", field("accessibility", &R::accessibility),
                         field("screen_recording", &R::screen_recording));
}

constexpr auto json_record(McpToolInfo*) {
  using json::field;
  using R = McpToolInfo;
  return json::record<R>("McpToolInfo", field("name", &R::name), field("description", &R::description));
}

constexpr auto json_record(McpStatus*) {
  using json::field;
  using R = McpStatus;
  return json::record<R>("McpStatus", field("running", &R::running), field("endpoint", &R::endpoint),
                         field("port", &R::port), field("token", &R::token), field("last_error", &R::last_error),
                         field("tools", &R::tools), field("ever_enabled", &R::ever_enabled),
                         field("writes_enabled", &R::writes_enabled));
}

constexpr auto json_record(WikiExportResult*) {
  using json::field;
  using R = WikiExportResult;
  return json::record<R>("WikiExportResult", field("target_dir", &R::target_dir),
                         field("entities_written", &R::entities_written), field("types_indexed", &R::types_indexed));
}

constexpr auto json_record(ExpansionSearchHit*) {
  using json::field;
  using R = ExpansionSearchHit;
  return json::record<R>("ExpansionSearchHit", field("date", &R::date), field("hour", &R::hour),
                         field("anchor_rank", &R::anchor_rank), field("title", &R::title),
                         field("snippet", &R::snippet));
}

constexpr auto json_record(ExpansionDateCount*) {
  using json::field;
  using R = ExpansionDateCount;
  return json::record<R>("ExpansionDateCount", field("date", &R::date), field("episode_count", &R::episode_count));
}

constexpr auto json_record(EntityMentionItem*) {
  using json::field;
  using R = EntityMentionItem;
  return json::record<R>("EntityMentionItem", field("date", &R::date), field("hour", &R::hour),
                         field("anchor_rank", &R::anchor_rank), field("title", &R::title), field("note", &R::note));
}

constexpr auto json_record(OcrSearchHit*) {
  using json::field;
  using R = OcrSearchHit;
  return json::record<R>("OcrSearchHit", field("timestamp", &R::timestamp), field("datetime", &R::datetime),
                         field("app", &R::app), field("window_title", &R::window_title),
                         field("screenshot_path", &R::screenshot_path), field("ocr_text", &R::ocr_text),
                         field("snippet", &R::snippet), field("rank", &R::rank));
}

// "http://127.0.0.1:<port>/mcp", the address clients use.
std::string mcp_endpoint(std::uint16_t port);

// The `tools` entries of the status from the server's tool descriptions, in their order: the
// `name` when it is a string (no entry otherwise) and the `description` when it is a string
// (else the empty text).
std::vector<McpToolInfo> mcp_tool_infos(const std::vector<json::Value>& tools);

// Compact replies: one record, or a list of records as one array.
template <class T>
std::string write_reply(const T& record) {
  return json::to_text(record);
}

}  // namespace app_lib::command_results
