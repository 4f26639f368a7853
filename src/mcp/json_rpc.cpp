#include "mcp/json_rpc.h"

#include <openssl/rand.h>

#include <utility>

#include "base/base64.h"
#include "base/error.h"
#include "base/logging.h"
#include "base/version.h"
#include "mcp/graph_tools.h"
#include "settings/settings_file.h"

namespace app_lib::mcp_server {

namespace {

constexpr std::string_view kRpcTarget = "app_lib::mcp_server";

constexpr std::string_view kInstructions =
    "Access to the local ORVO.AI memory: Context Memory (day contexts, FTS search, episodes, open questions) and "
    "the entity-wiki memory graph. Reads are always available. When memory-graph writes are enabled by the user, "
    "resolve a name with `resolve_entity` first, then record facts with `upsert_entity_fact`.";

std::string random_id(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) panic("no random bytes for an MCP identifier");
  return base64url_encode(b);
}

}  // namespace

std::string generate_session_id() { return "tlsess_" + random_id(18); }

void register_session(SessionTable& table, std::string id) {
  std::lock_guard lk(table.mu);
  if (table.ids.size() >= kMaxSessions) {
    log::warn(kRpcTarget, "[mcp] session table overflow, clearing {} entries", table.ids.size());
    table.ids.clear();
  }
  table.ids.insert(std::move(id));
}

bool session_known(SessionTable& table, std::string_view id) {
  std::lock_guard lk(table.mu);
  return table.ids.contains(std::string(id));
}

json::Value json_rpc_error(std::int64_t code, std::string_view message) {
  return json::Object{{"code", code}, {"message", std::string(message)}};
}

std::vector<json::Value> tool_specs() {
  std::vector<json::Value> out = read_tool_specs();
  if (storage::load_settings().mcp_writes_enabled.value_or(false))
    for (auto& spec : mcp_graph_tools::write_tool_specs()) out.push_back(std::move(spec));
  return out;
}

namespace {

std::string json_answer(int code, const json::Value& v, std::string_view origin, const Headers& extra = {}) {
  return http_response(code, "application/json", json::to_text(v), origin, extra);
}

std::string error_answer(int code, std::string_view text, std::string_view origin) {
  return json_answer(code, json::Object{{"error", std::string(text)}}, origin);
}

json::Value method_result(std::string_view method, const json::Value& params, const ServeContext& ctx,
                          json::Object& response) {
  if (method == "initialize")
    return json::Object{{"capabilities", json::Object{{"tools", json::Object{}}}},
                        {"instructions", std::string(kInstructions)},
                        {"protocolVersion", std::string(kProtocolVersion)},
                        {"serverInfo", json::Object{{"name", std::string(kAppName)}, {"version", std::string(kAppVersion)}}}};
  if (method == "ping") return json::Object{};
  if (method == "tools/list") {
    json::Array tools;
    for (auto& t : tool_specs()) tools.push_back(std::move(t));
    return json::Object{{"tools", std::move(tools)}};
  }
  if (method == "tools/call") {
    auto r = ctx.dispatch(params, ctx.tools);
    if (r) return std::move(*r);
    response.insert_or_assign("error", json_rpc_error(r.error().code, r.error().message));
    return nullptr;
  }
  response.insert_or_assign("error", json_rpc_error(kMethodNotFound, "method not found"));
  return nullptr;
}

std::string json_rpc(const McpHttpRequest& req, const json::Res<json::Value>& body, std::string_view method,
                     const ServeContext& ctx, const std::string& origin) {
  if (!authorized(req, ctx.token)) return error_answer(401, "unauthorized", origin);
  if (auto sid = header_value(req, "mcp-session-id"); sid && method != "initialize" &&
                                                       !session_known(*ctx.sessions, *sid)) {
    log::info(kRpcTarget, "[mcp] unknown session id {} → 404", *sid);
    return error_answer(404, "unknown session", origin);
  }
  if (!body) return error_answer(400, "invalid json: " + body.error().text(), origin);
  const json::Value* id = body->find("id");
  if (!id) return http_empty_with_origin(202, origin, {});

  static const json::Value kEmptyParams = json::Object{};
  const json::Value* params = body->find("params");
  json::Object response{{"jsonrpc", "2.0"}, {"id", *id}};
  json::Value result = method_result(method, params ? *params : kEmptyParams, ctx, response);
  if (!response.contains("error")) response.insert_or_assign("result", std::move(result));

  Headers extra;
  if (method == "initialize") {
    std::string sid = generate_session_id();
    register_session(*ctx.sessions, sid);
    extra = {{"Mcp-Session-Id", std::move(sid)},
             {"Mcp-Protocol-Version", std::string(kProtocolVersion)},
             {"Access-Control-Expose-Headers", "Mcp-Session-Id, Mcp-Protocol-Version"}};
  } else {
    extra = {{"Mcp-Protocol-Version", std::string(kProtocolVersion)},
             {"Access-Control-Expose-Headers", "Mcp-Protocol-Version"}};
  }
  return json_answer(200, response, origin, extra);
}

}  // namespace

std::string handle_request(const McpHttpRequest& req, const ServeContext& ctx) {
  const std::string path = normalize_path(req.path);
  const std::string origin = pick_origin(req);
  const std::string ua = header_value(req, "user-agent").value_or("-");
  auto body = json::parse_value_bytes(req.body);
  std::string method;
  if (body)
    if (const json::Value* m = body->find("method"); m && m->is_string()) method = m->get_string();
  log::info(kRpcTarget, "[mcp] {} {} ua=\"{}\" rpc-method={} body={}b origin=\"{}\"", req.method, path, ua,
            method.empty() ? "-" : method, req.body.size(), origin.empty() ? "-" : origin);

  // A page of some other site must not reach the local server through the user's browser.
  if (origin_forbidden(req)) return error_answer(403, "forbidden origin", "");

  if (path == "/mcp" && req.method == "OPTIONS")
    return http_empty_with_origin(
        204, origin,
        {{"Allow", "POST, GET, OPTIONS"},
         {"Access-Control-Allow-Headers", "Authorization, Content-Type, Accept, Mcp-Session-Id, Mcp-Protocol-Version"},
         {"Access-Control-Allow-Methods", "POST, GET, OPTIONS"},
         {"Access-Control-Max-Age", "86400"}});
  if (path == "/mcp" && req.method == "POST") return json_rpc(req, body, method, ctx, origin);
  if (path == "/health" && req.method == "GET")
    return json_answer(200, json::Object{{"ok", true}, {"server", "orvo-ai-mcp"}}, origin);
  if (path == "/mcp" && req.method == "GET") return http_empty_with_origin(405, origin, {{"Allow", "POST, OPTIONS"}});
  return http_response(404, "text/plain; charset=utf-8", "not found", origin, {});
}

}  // namespace app_lib::mcp_server
