#pragma once
// Result records of IPC commands that belong to no other record family (the records of a
// subsystem live beside it: records_db::OcrSearchHit, mcp_server::McpStatus,
// analytics::entity_wiki::WikiExportResult, context_memory::ExpansionSearchHit). Written compact as the commands' replies.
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

constexpr auto json_record(PermissionStatus*) {
  using json::field;
  using R = PermissionStatus;
  return json::record<R>("PermissionStatus", field("accessibility", &R::accessibility),
                         field("screen_recording", &R::screen_recording));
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

// Compact replies: one record, or a list of records as one array.
template <class T>
std::string write_reply(const T& record) {
  return json::to_text(record);
}

}  // namespace app_lib::command_results
