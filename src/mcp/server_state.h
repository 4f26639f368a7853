#pragma once
// The control side of the local MCP server: its one state record (port, bearer token, the running
// listener, the last error), made once at start-up; the token kept in the secret record; the MCP
// settings (mcp_enabled, mcp_port, mcp_writes_enabled, mcp_ever_enabled) and the status every MCP
// command answers with; starting and stopping the listener.
//
// The token is never logged. A token that could not be stored in the secret record (its read or
// its write failed) still serves this run, and the status says so until a later store succeeds.
// After a failed read the record is never written: it also holds the sign-in tokens, the own LLM
// key and the database key.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/keychain.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/runtime.h"
#include "mcp/http_server.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_status.h"
#include "sqlite/key_source.h"

namespace app_lib::mcp_server {

inline constexpr std::uint16_t kDefaultPort = 8787;
inline constexpr std::uint16_t kLowestPort = 1024;

inline constexpr std::string_view kTokenRegenerated = "Token regenerated. Start MCP again to use the new token.";
inline constexpr std::string_view kTokenNotStored =
    "The MCP token could not be saved to the secret store: it works until ORVO.AI quits, and clients will need a "
    "new one after the next launch.";

struct StateDeps {
  const keychain::Deps* secrets = nullptr;  // the secret record holding the token (required)
  runtime::Runtime* rt = nullptr;           // runs the listener; null: the process runtime
  const Clock* clock = nullptr;             // when requests were refused; null: the system clock
  ServerLimits limits = {};
};

// Where a started server's tools read: the data folder and its database key, copied at start.
struct ServeTarget {
  std::filesystem::path data_dir;
  sqlite::KeySource keys;
};

// One per application. Every field is read and written under `mu`.
struct McpServerState {
  explicit McpServerState(StateDeps d) : deps(std::move(d)) {}
  ~McpServerState();
  McpServerState(const McpServerState&) = delete;
  McpServerState& operator=(const McpServerState&) = delete;

  const StateDeps deps;
  std::mutex mu;
  std::uint16_t port = kDefaultPort;
  std::string token;
  bool running = false;
  std::optional<std::string> last_error;
  // The token in use is not in the secret record; status_snapshot reports kTokenNotStored.
  bool token_unsaved = false;
  // The token was read from the secret record (or made) already; until then every body that
  // holds `mu` does that first (ensure_token).
  bool token_ready = false;
  std::unique_ptr<Listener> listener;  // the running listener: its shutdown and accept loop
  // Shared with every listener of this run, so that clients keep their sessions across a stop
  // and start, and the refusals are counted for the whole run.
  const std::shared_ptr<SessionTable> sessions = std::make_shared<SessionTable>();
  const std::shared_ptr<RefusedRequests> refused = std::make_shared<RefusedRequests>();
};

// "tlcp_" + the URL-safe base64 form of 32 random bytes (48 characters).
std::string generate_token();

// The port from the settings (8787 when unset or below 1024) and the stored token, or a new one
// stored in the secret record.
std::shared_ptr<McpServerState> create_server_state(StateDeps deps);
// The same without asking the secret record: the token comes at the first ensure_token, which
// every body below runs first. For the UI thread, which never waits on the keyring.
std::shared_ptr<McpServerState> make_server_state(StateDeps deps);
// Reads the stored token, or makes one and stores it, once; a token that could not be stored
// serves this run. The caller holds `mu`.
void ensure_token(McpServerState& state);
// A token kept for this run only is stored now if the record takes it (after the keyring opened).
void store_unsaved_token(McpServerState& state);

// Stores mcp_enabled (nothing written when it already has that value); the save error's text.
std::optional<std::string> persist_enabled(bool enabled);
// The status of a state whose lock the caller holds; reads the settings file.
McpStatus status_snapshot(const McpServerState& state);

// Binds 127.0.0.1 at the state's port and starts serving `target`; a running server answers its
// status and binds nothing. The failure's text is kept as last_error.
Result<McpStatus, std::string> start_server(McpServerState& state, const ServeTarget& target);

// The bodies of the MCP commands; failures are the message text the page shows.
Result<McpStatus, std::string> start_mcp_server(McpServerState& state, const ServeTarget& target);
Result<McpStatus, std::string> stop_mcp_server(McpServerState& state);
McpStatus get_mcp_status(McpServerState& state);
Result<McpStatus, std::string> set_mcp_port(McpServerState& state, std::uint16_t port);
McpStatus regenerate_mcp_token(McpServerState& state);
Result<McpStatus, std::string> set_mcp_writes_enabled(McpServerState& state, bool enabled);
Result<void, std::string> mark_mcp_token_copied();

}  // namespace app_lib::mcp_server
