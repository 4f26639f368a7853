// The MCP server's state and its commands over an in-memory secret record and a temporary home:
// the token and where it is kept (also when the record fails), the port, start and stop, the
// write switch and the status every command answers with.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/logging.h"
#include "mcp/server_state.h"
#include "support/keychain_test_support.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using mcp_test::body_of;
using mcp_test::McpSandbox;
using platform::SecretStoreError;

std::vector<std::string> info_names(const std::vector<McpToolInfo>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

class McpState : public ::testing::Test {
 protected:
  std::shared_ptr<McpServerState> make() {
    auto st = create_server_state({.secrets = &kc.deps, .rt = &rt});
    std::lock_guard lk(st->mu);
    st->port = port;
    return st;
  }
  std::optional<std::string> stored_token() {
    auto r = keychain::try_load_secrets(kc.deps);
    return r ? r->mcp_token : std::nullopt;
  }
  ServeTarget target() const { return {s.data_dir(), s.keys()}; }

  McpSandbox s;
  test_support::TestKeychain kc;
  runtime::Runtime rt;
  std::uint16_t port = mcp_test::free_port();
};

TEST_F(McpState, TokenIsMadeStoredOrReused) {
  const std::string t = generate_token();
  EXPECT_EQ(t.size(), 48u);
  EXPECT_TRUE(t.starts_with("tlcp_"));
  EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 5),
            std::string::npos);

  kc.set_record(R"({"access_token":"a","mcp_token":"  \t"})");
  auto st = make();
  EXPECT_EQ(st->token.size(), 48u);
  EXPECT_EQ(stored_token(), st->token);
  EXPECT_NE(kc.record()->find(R"("access_token":"a")"), std::string::npos);  // the rest of the record stays
  kc.set_record(R"({"mcp_token":" kept as stored "})");
  EXPECT_EQ(make()->token, " kept as stored ");
}

TEST_F(McpState, PortFromSettings) {
  for (auto [stored, expected] : {std::pair<std::optional<std::uint16_t>, std::uint16_t>{std::nullopt, 8787},
                                  {80, 8787},
                                  {1024, 1024},
                                  {9000, 9000}}) {
    ASSERT_TRUE(storage::update_settings([&](AppSettings& a) { a.mcp_port = stored; }));
    EXPECT_EQ(create_server_state({.secrets = &kc.deps, .rt = &rt})->port, expected);
  }
}

// A record that cannot be read is never written back; the token serves this run, and the status
// says so until a store succeeds (a start clears last_error, so a one-off notice would vanish).
TEST_F(McpState, UnreadableRecordKeepsTheTokenInMemory) {
  kc.set_record(R"({"refresh_token":"r","mcp_token":"old"})");
  kc.store->fail_reads(SecretStoreError{SecretStoreError::Kind::Unavailable, "locked"});
  auto st = make();
  EXPECT_EQ(kc.store->writes(), 0);
  EXPECT_EQ(kc.record(), R"({"refresh_token":"r","mcp_token":"old"})");
  EXPECT_EQ(st->token.size(), 48u);
  auto started = start_server(*st, target());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->last_error, std::string(kTokenNotStored));
  EXPECT_EQ(get_mcp_status(*st).last_error, std::string(kTokenNotStored));
  // Renewing with the record still unreadable renews in memory only.
  auto renewed = regenerate_mcp_token(*st);
  EXPECT_EQ(kc.store->writes(), 0);
  EXPECT_EQ(renewed.last_error, std::string(kTokenRegenerated) + " " + std::string(kTokenNotStored));
  // Once the record reads again, the next start stores the token and the notice goes.
  kc.store->fail_reads(std::nullopt);
  auto again = start_server(*st, target());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->last_error, std::nullopt);
  EXPECT_EQ(stored_token(), st->token);
  EXPECT_NE(kc.record()->find(R"("refresh_token":"r")"), std::string::npos);
}

TEST_F(McpState, FailedWriteIsReported) {
  kc.store->fail_writes(SecretStoreError{SecretStoreError::Kind::Failure, "denied"});
  log::Capture logs;
  auto st = make();
  EXPECT_EQ(get_mcp_status(*st).last_error, std::string(kTokenNotStored));
  kc.store->fail_writes(std::nullopt);
  EXPECT_EQ(regenerate_mcp_token(*st).last_error, std::nullopt);
  EXPECT_EQ(stored_token(), st->token);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find(st->token), std::string::npos);
}

TEST_F(McpState, StartStopAndTheirSettings) {
  auto st = make();
  auto first = start_mcp_server(*st, target());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->running);
  EXPECT_EQ(first->endpoint, fmt::format("http://127.0.0.1:{}/mcp", port));
  EXPECT_EQ(info_names(first->tools), mcp_test::read_tool_names());
  EXPECT_EQ(storage::load_settings().mcp_enabled, true);
  Listener* bound = st->listener.get();
  auto second = start_mcp_server(*st, target());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(st->listener.get(), bound);  // not bound again

  EXPECT_EQ(set_mcp_port(*st, 2000).error(), "Turn the MCP server off first to change the port.");
  auto stopped = stop_mcp_server(*st);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->running);
  EXPECT_EQ(storage::load_settings().mcp_enabled, false);
  EXPECT_EQ(mcp_test::connect_to(port), -1);
  EXPECT_TRUE(stop_mcp_server(*st));  // stopping a stopped server succeeds

  EXPECT_EQ(set_mcp_port(*st, 1023).error(), "Port must be in the 1024..65535 range");
  auto moved = set_mcp_port(*st, 1024);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->port, 1024);
  EXPECT_EQ(storage::load_settings().mcp_port, 1024);
}

TEST_F(McpState, PortInUseIsTheLastError) {
  auto holder = Listener::bind(port);
  ASSERT_TRUE(holder);
  auto st = make();
  auto r = start_mcp_server(*st, target());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("Port {} is already in use. Try another port.", port));
  EXPECT_EQ(get_mcp_status(*st).last_error, r.error());
  EXPECT_FALSE(get_mcp_status(*st).running);
  EXPECT_EQ(storage::load_settings().mcp_enabled, std::nullopt);
}

TEST_F(McpState, RegenerateStopsAndSaysSo) {
  auto st = make();
  const std::string old = st->token;
  ASSERT_TRUE(start_server(*st, target()));
  auto running = regenerate_mcp_token(*st);
  EXPECT_FALSE(running.running);
  EXPECT_NE(running.token, old);
  EXPECT_EQ(running.last_error, std::string(kTokenRegenerated));
  EXPECT_EQ(regenerate_mcp_token(*st).last_error, std::nullopt);
  // mcp_enabled is left alone: never written here.
  EXPECT_EQ(storage::load_settings().mcp_enabled, std::nullopt);
}

// A client keeps its session across a stop and start of the listener within one run; a new run
// (a new state) knows none. Requests with a stale token are counted for the view, never logged
// with the token.
TEST_F(McpState, SessionsAndRefusalsLastTheRun) {
  VirtualClock clock;
  auto st = create_server_state({.secrets = &kc.deps, .rt = &rt, .clock = &clock});
  st->port = port;
  ASSERT_TRUE(start_server(*st, target()));
  const std::string init = mcp_test::exchange(port, mcp_test::post(st->token, R"({"id":1,"method":"initialize"})"));
  const auto at = init.find("Mcp-Session-Id: ");
  ASSERT_NE(at, std::string::npos) << init;
  const std::string sid = init.substr(at + 16, 31);
  const std::string ping = R"({"id":2,"method":"ping"})";
  ASSERT_TRUE(stop_mcp_server(*st));
  ASSERT_TRUE(start_server(*st, target()));
  EXPECT_TRUE(mcp_test::exchange(port, mcp_test::post(st->token, ping, "Mcp-Session-Id: " + sid + "\r\n"))
                  .starts_with("HTTP/1.1 200 OK"));

  const std::string old = st->token;
  regenerate_mcp_token(*st);
  ASSERT_TRUE(start_server(*st, target()));
  EXPECT_EQ(get_mcp_status(*st).refused_requests, 0u);
  EXPECT_EQ(get_mcp_status(*st).last_refused_at, std::nullopt);
  log::Capture logs;
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(mcp_test::exchange(port, mcp_test::post(old, ping)).starts_with("HTTP/1.1 401 Unauthorized"));
  const McpStatus status = get_mcp_status(*st);
  EXPECT_EQ(status.refused_requests, 2u);
  EXPECT_EQ(status.last_refused_at, clock.unix_seconds());
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find(old), std::string::npos) << line.message;
  ASSERT_TRUE(stop_mcp_server(*st));
  st.reset();

  auto next_run = make();
  ASSERT_TRUE(start_server(*next_run, target()));
  EXPECT_EQ(body_of(mcp_test::exchange(port, mcp_test::post(next_run->token, ping, "Mcp-Session-Id: " + sid + "\r\n"))),
            R"({"error":"unknown session"})");
}

TEST_F(McpState, WritesSwitchAndTokenCopied) {
  auto st = make();
  auto on = set_mcp_writes_enabled(*st, true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->writes_enabled);
  EXPECT_EQ(info_names(on->tools), mcp_test::all_tool_names());
  EXPECT_EQ(info_names(set_mcp_writes_enabled(*st, false)->tools), mcp_test::read_tool_names());

  EXPECT_FALSE(get_mcp_status(*st).ever_enabled);
  ASSERT_TRUE(mark_mcp_token_copied());
  EXPECT_TRUE(get_mcp_status(*st).ever_enabled);
  const auto written = std::filesystem::last_write_time(storage::settings_path());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(mark_mcp_token_copied());
  EXPECT_EQ(std::filesystem::last_write_time(storage::settings_path()), written);
}

TEST_F(McpState, SaveErrorsAreTheReply) {
  auto st = make();
  std::filesystem::remove(storage::settings_path());
  std::filesystem::create_directories(storage::settings_path());  // exists, cannot be read: never overwritten
  EXPECT_FALSE(set_mcp_writes_enabled(*st, true));
  EXPECT_FALSE(mark_mcp_token_copied());
  auto moved = set_mcp_port(*st, 4000);
  EXPECT_FALSE(moved);
  EXPECT_EQ(st->port, 4000);  // kept in memory for this run
}

}  // namespace
}  // namespace app_lib::mcp_server
