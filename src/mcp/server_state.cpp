#include "mcp/server_state.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <utility>

#include "base/base64.h"
#include "base/error.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "mcp/json_rpc.h"
#include "settings/settings_file.h"

namespace app_lib::mcp_server {

namespace {

constexpr std::string_view kStateTarget = "app_lib::mcp_server";

// Saves the token as mcp_token of the secret record; false when the record could not be read (it
// is then left alone) or written.
bool store_token(const keychain::Deps& secrets, const std::string& token) {
  auto r = keychain::update_secrets(secrets, [&](keychain::Secrets& s) {
    s.mcp_token = token;
    return true;
  });
  if (!r)
    log::warn(kStateTarget, "[mcp] the token could not be stored in the secret record: {}", r.error().to_string());
  return r.has_value();
}

// Stops the listener, leaving the settings alone.
void stop_listener(McpServerState& st) {
  if (st.listener) st.listener->stop();
  st.listener.reset();
  st.running = false;
}

Result<AppSettings, std::string> change_settings(const std::function<void(AppSettings&)>& change) {
  auto r = storage::update_settings([&](AppSettings& s) { change(s); });
  if (!r) return unexpected(r.error().to_string());
  return std::move(*r);
}

}  // namespace

McpServerState::~McpServerState() {
  std::lock_guard lk(mu);
  stop_listener(*this);
}

std::string generate_token() {
  std::uint8_t bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) panic("no random bytes for the MCP token");
  return "tlcp_" + base64url_encode(bytes);
}

std::shared_ptr<McpServerState> make_server_state(StateDeps deps) {
  if (!deps.secrets) panic("the MCP server state needs the secret record");
  auto st = std::make_shared<McpServerState>(std::move(deps));
  const AppSettings settings = storage::load_settings();
  if (settings.mcp_port && *settings.mcp_port >= kLowestPort) st->port = *settings.mcp_port;
  return st;
}

std::shared_ptr<McpServerState> create_server_state(StateDeps deps) {
  auto st = make_server_state(std::move(deps));
  std::lock_guard lk(st->mu);
  ensure_token(*st);
  return st;
}

void ensure_token(McpServerState& st) {
  if (st.token_ready) return;
  st.token_ready = true;
  auto secrets = keychain::try_load_secrets(*st.deps.secrets);
  if (secrets && secrets->mcp_token && !text_util::trim_unicode(*secrets->mcp_token).empty()) {
    st.token = *secrets->mcp_token;
    return;
  }
  st.token = generate_token();
  if (!secrets) {
    // A record that cannot be read is never rebuilt from nothing: the token lives for this run.
    log::warn(kStateTarget, "[mcp] the secret record could not be read, the token is kept for this run only: {}",
              secrets.error().to_string());
    st.token_unsaved = true;
  } else {
    st.token_unsaved = !store_token(*st.deps.secrets, st.token);
  }
}

void store_unsaved_token(McpServerState& st) {
  std::lock_guard lk(st.mu);
  if (st.token_ready && st.token_unsaved && store_token(*st.deps.secrets, st.token)) st.token_unsaved = false;
}

std::optional<std::string> persist_enabled(bool enabled) {
  if (storage::load_settings().mcp_enabled == enabled) return std::nullopt;
  auto r = change_settings([&](AppSettings& s) { s.mcp_enabled = enabled; });
  if (!r) return r.error();
  return std::nullopt;
}

McpStatus status_snapshot(const McpServerState& st) {
  const AppSettings settings = storage::load_settings();
  McpStatus s;
  s.running = st.running;
  s.endpoint = mcp_endpoint(st.port);
  s.port = st.port;
  s.token = st.token;
  s.last_error = st.last_error;
  if (st.token_unsaved)
    s.last_error = s.last_error ? *s.last_error + " " + std::string(kTokenNotStored) : std::string(kTokenNotStored);
  s.tools = mcp_tool_infos(tool_specs());
  s.ever_enabled = settings.mcp_ever_enabled.value_or(false);
  s.writes_enabled = settings.mcp_writes_enabled.value_or(false);
  s.refused_requests = st.refused->count.load();
  if (const std::int64_t at = st.refused->last_unix_seconds.load()) s.last_refused_at = at;
  return s;
}

Result<McpStatus, std::string> start_server(McpServerState& st, const ServeTarget& target) {
  std::lock_guard lk(st.mu);
  ensure_token(st);
  if (st.running) return status_snapshot(st);
  auto listener = Listener::bind(st.port);
  if (!listener) {
    st.last_error = listener.error();
    return unexpected(listener.error());
  }
  // A token that could not be stored before gets another chance at each start.
  if (st.token_unsaved && store_token(*st.deps.secrets, st.token)) st.token_unsaved = false;

  auto ctx = std::make_shared<ServeContext>();
  ctx->token = st.token;
  ctx->tools = ToolEnv{target.data_dir, target.keys, st.deps.limits.tool_deadline, std::make_shared<ToolConnections>()};
  ctx->sessions = st.sessions;
  ctx->refused = st.refused;
  if (st.deps.clock) ctx->clock = st.deps.clock;
  runtime::Runtime& rt = st.deps.rt ? *st.deps.rt : runtime::global();
  (*listener)->start(
      rt, [ctx](const McpHttpRequest& req) { return handle_request(req, *ctx); }, st.deps.limits);
  st.listener = std::move(*listener);
  st.running = true;
  st.last_error.reset();
  return status_snapshot(st);
}

Result<McpStatus, std::string> start_mcp_server(McpServerState& st, const ServeTarget& target) {
  auto status = start_server(st, target);
  if (!status) return status;
  if (auto e = persist_enabled(true)) return unexpected(std::move(*e));
  return status;
}

Result<McpStatus, std::string> stop_mcp_server(McpServerState& st) {
  std::lock_guard lk(st.mu);
  ensure_token(st);
  stop_listener(st);
  if (auto e = persist_enabled(false)) return unexpected(std::move(*e));
  return status_snapshot(st);
}

McpStatus get_mcp_status(McpServerState& st) {
  std::lock_guard lk(st.mu);
  ensure_token(st);
  return status_snapshot(st);
}

Result<McpStatus, std::string> set_mcp_port(McpServerState& st, std::uint16_t port) {
  if (port < kLowestPort) return unexpected(fmt::format("Port must be in the {}..65535 range", kLowestPort));
  std::lock_guard lk(st.mu);
  ensure_token(st);
  if (st.running) return unexpected(std::string("Turn the MCP server off first to change the port."));
  st.port = port;
  st.last_error.reset();
  if (auto r = change_settings([&](AppSettings& s) { s.mcp_port = port; }); !r) return unexpected(r.error());
  return status_snapshot(st);
}

McpStatus regenerate_mcp_token(McpServerState& st) {
  std::lock_guard lk(st.mu);
  st.token_ready = true;
  const bool was_running = st.running;
  stop_listener(st);
  std::string token = generate_token();
  st.token_unsaved = !store_token(*st.deps.secrets, token);
  st.token = std::move(token);
  if (was_running)
    st.last_error = std::string(kTokenRegenerated);
  else
    st.last_error.reset();
  return status_snapshot(st);
}

Result<McpStatus, std::string> set_mcp_writes_enabled(McpServerState& st, bool enabled) {
  if (auto r = change_settings([&](AppSettings& s) { s.mcp_writes_enabled = enabled; }); !r)
    return unexpected(r.error());
  std::lock_guard lk(st.mu);
  ensure_token(st);
  return status_snapshot(st);
}

Result<void, std::string> mark_mcp_token_copied() {
  if (storage::load_settings().mcp_ever_enabled.value_or(false)) return {};
  if (auto r = change_settings([](AppSettings& s) { s.mcp_ever_enabled = true; }); !r) return unexpected(r.error());
  return {};
}

}  // namespace app_lib::mcp_server
