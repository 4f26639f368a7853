#include "mcp/json_rpc.h"

#include <openssl/rand.h>

#include <utility>

#include "base/base64.h"
#include "base/error.h"
#include "base/logging.h"
#include "base/text_util.h"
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

void SessionTable::add(std::string id) {
  std::lock_guard lk(mu_);
  if (ids_.contains(id)) return;
  if (ids_.size() >= capacity_ && capacity_ > 0) {
    std::list<std::string>& from = fresh_.empty() ? used_ : fresh_;
    // One line when the table first fills, then one per table's worth of dropped ids.
    if (dropped_++ % capacity_ == 0)
      log::warn(kRpcTarget, "[mcp] session table full ({} ids): dropping the oldest {} id, {} dropped so far",
                ids_.size(), fresh_.empty() ? "least recently used" : "never used", dropped_);
    ids_.erase(from.front());
    from.pop_front();
  }
  fresh_.push_back(id);
  ids_.emplace(std::move(id), Entry{false, std::prev(fresh_.end())});
}

bool SessionTable::known(std::string_view id) {
  std::lock_guard lk(mu_);
  auto it = ids_.find(std::string(id));
  if (it == ids_.end()) return false;
  Entry& e = it->second;
  used_.splice(used_.end(), e.used ? used_ : fresh_, e.at);
  e.used = true;
  return true;
}

std::size_t SessionTable::size() const {
  std::lock_guard lk(mu_);
  return ids_.size();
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

std::string error_answer(int code, std::string_view text, std::string_view origin, const Headers& extra = {}) {
  return json_answer(code, json::Object{{"error", std::string(text)}}, origin, extra);
}

// 401 with a Bearer challenge, so that a client tells a stale token from a sign-in it should
// start. The descriptions are quoted-strings: no quote or backslash in them.
std::string unauthorized_answer(const McpHttpRequest& req, std::string_view origin) {
  std::string challenge = "Bearer realm=\"ORVO.AI\"";
  if (header_value(req, "authorization"))
    challenge +=
        ", error=\"invalid_token\", error_description=\"The token is not the current one: copy it from the MCP "
        "view of ORVO.AI (generating a new token replaces the old one)\"";
  return error_answer(401, "unauthorized", origin, {{"WWW-Authenticate", std::move(challenge)}});
}

// Request text for a log line: control characters escaped, so that a header cannot forge a line,
// and cut to a few hundred characters.
std::string loggable(std::string_view s) {
  constexpr std::size_t kMaxChars = 200;
  const std::string_view head = text_util::first_chars(s, kMaxChars);
  std::string q = text_util::debug_quoted(head);
  q = q.substr(1, q.size() - 2);
  if (head.size() < s.size()) q += "…";
  return q;
}

// A tool that ran and failed answers a result with isError, so that the model reads the failure
// as the tool's answer; a call that names no known tool or carries a bad argument stays a
// protocol error.
json::Value tool_call_result(ToolRes<json::Value> r, json::Object& response) {
  if (r) return std::move(*r);
  if (r.error().code == kInvalidParams) {
    response.insert_or_assign("error", json_rpc_error(r.error().code, r.error().message));
    return nullptr;
  }
  return json::Object{{"content", json::Array{json::Object{{"type", "text"}, {"text", r.error().message}}}},
                      {"isError", true}};
}

json::Value method_result(std::string_view method, const json::Value& params, const ServeContext& ctx,
                          json::Object& response) {
  if (method == "initialize")
    return json::Object{
        {"capabilities", json::Object{{"tools", json::Object{}}}},
        {"instructions", std::string(kInstructions)},
        {"protocolVersion", std::string(kProtocolVersion)},
        {"serverInfo", json::Object{{"name", std::string(kAppName)}, {"version", std::string(kAppVersion)}}}};
  if (method == "ping") return json::Object{};
  if (method == "tools/list") {
    json::Array tools;
    for (auto& t : tool_specs()) tools.push_back(std::move(t));
    return json::Object{{"tools", std::move(tools)}};
  }
  if (method == "tools/call") return tool_call_result(ctx.dispatch(params, ctx.tools), response);
  response.insert_or_assign("error", json_rpc_error(kMethodNotFound, "method not found"));
  return nullptr;
}

// A client's answer to a request of ours: an object with an id and a result or an error but no
// method.
bool is_client_response(const json::Value& body) {
  return body.is_object() && body.find("id") && !body.find("method") && (body.find("result") || body.find("error"));
}

std::string json_rpc(const McpHttpRequest& req, const json::Res<json::Value>& body, std::string_view method,
                     const ServeContext& ctx, const std::string& origin) {
  if (!authorized(req, ctx.token)) {
    ctx.refused->count.fetch_add(1);
    ctx.refused->last_unix_seconds.store(ctx.clock->unix_seconds());
    return unauthorized_answer(req, origin);
  }
  if (auto sid = header_value(req, "mcp-session-id"); sid && method != "initialize" && !ctx.sessions->known(*sid)) {
    log::info(kRpcTarget, "[mcp] unknown session id {} → 404", loggable(*sid));
    return error_answer(404, "unknown session", origin);
  }
  if (!body) return error_answer(400, "invalid json: " + body.error().text(), origin);
  const json::Value* id = body->find("id");
  if (!id || is_client_response(*body)) return http_empty_with_origin(202, origin, {});

  static const json::Value kEmptyParams = json::Object{};
  const json::Value* params = body->find("params");
  json::Object response{{"jsonrpc", "2.0"}, {"id", *id}};
  json::Value result = method_result(method, params ? *params : kEmptyParams, ctx, response);
  if (!response.contains("error")) response.insert_or_assign("result", std::move(result));

  Headers extra;
  if (method == "initialize") {
    std::string sid = generate_session_id();
    ctx.sessions->add(sid);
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
  log::info(kRpcTarget, "[mcp] {} {} ua=\"{}\" rpc-method={} body={}b origin=\"{}\"", loggable(req.method),
            loggable(path), loggable(ua), method.empty() ? "-" : loggable(method), req.body.size(),
            origin.empty() ? "-" : loggable(origin));

  // A page of some other site must not reach the local server through the user's browser.
  if (origin_forbidden(req)) return error_answer(403, "forbidden origin", "");

  const bool known_path = path == "/mcp" || path == "/health";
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
  // No streams, and sessions end with the app: a client's terminateSession gets 405 as the
  // transport allows.
  if (path == "/mcp" && (req.method == "GET" || req.method == "DELETE"))
    return http_empty_with_origin(405, origin, {{"Allow", "POST, OPTIONS"}});
  // Elsewhere a caller without the token learns nothing but that it needs one (an OAuth client
  // probing for sign-in endpoints then stops at 401 instead of trying other transports).
  if (!known_path && !authorized(req, ctx.token)) return unauthorized_answer(req, origin);
  return http_response(404, "text/plain; charset=utf-8", "not found", origin, {});
}

}  // namespace app_lib::mcp_server
