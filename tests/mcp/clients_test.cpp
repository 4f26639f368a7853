// The server as real MCP clients see it: the MCP Inspector CLI, the conformance suite, the
// TypeScript SDK's client and mcp-remote, the stdio bridge of desktop assistants (all pinned in
// tests/mcp/clients/package-lock.json, installed by scripts/setup-deps.sh) run against a listener
// on a free loopback port. The conformance suite cannot send a header, so it talks to a relay on
// 127.0.0.1 that only adds the Authorization header.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mcp/json_rpc.h"
#include "mcp/server_state.h"
#include "platform/process.h"
#include "support/keychain_test_support.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using namespace mcp_test;
namespace fs = std::filesystem;

const fs::path kClients = fs::path(ORVO_SOURCE_DIR) / "tests/mcp/clients";
const fs::path kTools = kClients / "node_modules/@modelcontextprotocol";

std::string node_path() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    fs::path candidate = fs::path(rest.substr(0, colon)) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return "/usr/bin/node";
}

class McpClients : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kTools / "inspector-cli/build/index.js"))
        << "run scripts/setup-deps.sh (it installs the MCP client tools)";
    auto r = db_test::episode("2025-03-01", 10, 1);
    r.title = "Kettle repair";
    r.entities_json = R"([{"name":"Kettle","note":"fixed"}])";
    r.open_questions_json = R"(["Which fuse?"])";
    s.episode(r);
    s.entity("Kettle", "tool", 3, 1'740'000'000);
    ctx = std::make_shared<ServeContext>();
    ctx->token = "tlcp_clienttest";
    ctx->tools = s.env();
    auto l = Listener::bind(free_port());
    ASSERT_TRUE(l) << l.error();
    server = std::move(*l);
    server->start(rt, [c = ctx](const McpHttpRequest& req) { return handle_request(req, *c); }, {});
  }
  std::string url(std::uint16_t port) const { return fmt::format("http://127.0.0.1:{}/mcp", port); }

  std::unique_ptr<platform::ChildProcess> inspector(std::vector<std::string> args, bool with_token = true) {
    // The CLI finds its own package.json relative to the working directory: start it in its build folder.
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "--chdir=" + (kTools / "inspector-cli/build").string(),
                                     node_path(),
                                     "index.js",
                                     url(server->port()),
                                     "--transport",
                                     "http"};
    if (with_token) argv.insert(argv.end(), {"--header", "Authorization: Bearer " + ctx->token});
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = launcher->spawn({argv, std::chrono::seconds(25)});
    EXPECT_TRUE(child);
    return child ? std::move(*child) : nullptr;
  }
  // The CLI's JSON answer, or null when it failed.
  json::Value finish(std::unique_ptr<platform::ChildProcess>& child) {
    auto out = child->wait();
    if (!out || !out->succeeded()) {
      ADD_FAILURE() << "inspector failed: " << (out ? out->err + out->out : out.error().to_string());
      return {};
    }
    auto v = json::parse_value(out->out);
    EXPECT_TRUE(v) << out->out;
    return v ? *v : json::Value();
  }
  std::size_t listed() {
    auto c = inspector({"--method", "tools/list"});
    auto v = finish(c);
    return v.find("tools") ? v.find("tools")->get_array().size() : 0;
  }

  McpSandbox s;
  runtime::Runtime rt;
  std::shared_ptr<ServeContext> ctx;
  std::unique_ptr<Listener> server;
  std::shared_ptr<platform::ProcessLauncher> launcher = platform::posix_process_launcher();
};

TEST_F(McpClients, InspectorListsToolsAndRefusesWithoutToken) {
  EXPECT_EQ(listed(), 11u);
  McpSandbox::set_writes(true);
  EXPECT_EQ(listed(), 18u);
  auto write = inspector({"--method", "tools/call", "--tool-name", "upsert_entity_fact", "--tool-arg",
                          "canonical_name=Kettle", "fact=Has a whistle"});
  auto v = finish(write);
  ASSERT_NE(v.find("structuredContent"), nullptr) << text(v);
  EXPECT_EQ(text(*v.find("structuredContent")),
            R"({"added":true,"canonical_name":"Kettle","note":null,"status":"ok"})");
  auto refused = inspector({"--method", "tools/list"}, false);
  auto out = refused->wait();
  ASSERT_TRUE(out);
  EXPECT_NE(out->exit_status, 0);
}

// Every read tool with arguments as key=value, and a piece of its structured result's compact text.
struct ReadCall {
  std::vector<std::string> args;
  std::string expect;
};
const ReadCall kReadCalls[] = {
    {{"search_context_memory", "query=kettle"}, R"("returned":1)"},
    {{"get_day_context", "date=2025-03-01"}, R"("title":"Kettle repair")"},
    {{"get_episode", "date=2025-03-01", "hour=10", "anchor_rank=1"}, R"("status":"ok")"},
    {{"get_recent_context", "limit=5"}, R"("limit":5)"},
    {{"find_entity_mentions", "name=kettle"}, R"("note":"fixed")"},
    {{"list_open_questions"}, R"("question":"Which fuse?")"},
    {{"get_entity_profile", "name=KETTLE"}, R"("found":true)"},
    {{"list_top_entities", "type=tool"}, R"("returned":1)"},
    {{"get_user_dossier"}, R"("profile":{})"},
    {{"list_dates"}, R"("episode_count":1)"},
    {{"resolve_entity", "name=kettle"}, R"("candidates":[])"},
};

TEST_F(McpClients, InspectorCallsEveryReadTool) {
  std::vector<std::unique_ptr<platform::ChildProcess>> children;
  for (const auto& c : kReadCalls) {
    std::vector<std::string> args = {"--method", "tools/call", "--tool-name", c.args[0]};
    if (c.args.size() > 1) {
      args.push_back("--tool-arg");
      args.insert(args.end(), c.args.begin() + 1, c.args.end());
    }
    children.push_back(inspector(args));
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(kReadCalls[i].args[0]);
    auto v = finish(children[i]);
    const json::Value* sc = v.find("structuredContent");
    ASSERT_NE(sc, nullptr) << text(v);
    EXPECT_NE(text(*sc).find(kReadCalls[i].expect), std::string::npos) << text(*sc);
  }
}

// A serving child's standard output, one line at a time.
class LineReader {
 public:
  explicit LineReader(platform::ServingChild& child) : child_(child) {}
  // The next line parsed as JSON, or null when none came in time.
  json::Value next(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        auto v = json::parse_value(std::string_view(buf_).substr(0, nl));
        buf_.erase(0, nl + 1);
        if (v) return *v;
        continue;  // not one of ours (a library's notice)
      }
      auto more = child_.read(64 * 1024, deadline);
      if (!more || more->empty()) {
        ADD_FAILURE() << "no line: " << child_.error_tail();
        return {};
      }
      buf_ += *more;
    }
  }

 private:
  platform::ServingChild& child_;
  std::string buf_;
};

std::string member(const json::Value& v, std::string_view name) {
  const json::Value* m = v.find(name);
  return m ? (m->is_string() ? m->get_string() : text(*m)) : "<none>";
}

// The SDK client through the app's own start and stop: its session outlives a listener stop and
// start and a burst of 1,025 initializes, a failing tool is a result it can read, and
// terminateSession succeeds.
TEST_F(McpClients, SdkClientKeepsItsSessionAndTerminates) {
  test_support::TestKeychain kc;
  auto st = create_server_state({.secrets = &kc.deps, .rt = &rt});
  const std::uint16_t port = free_port();
  st->port = port;
  const ServeTarget target{s.data_dir(), s.keys()};
  ASSERT_TRUE(start_mcp_server(*st, target));

  json::Array calls;
  for (const auto& c : kReadCalls) {
    json::Object args;
    for (std::size_t i = 1; i < c.args.size(); ++i) {
      const auto eq = c.args[i].find('=');
      const std::string key = c.args[i].substr(0, eq), value = c.args[i].substr(eq + 1);
      if (value.find_first_not_of("0123456789") == std::string::npos)
        args.insert_or_assign(key, std::stoll(value));
      else
        args.insert_or_assign(key, value);
    }
    calls.push_back(json::Array{c.args[0], std::move(args)});
  }
  auto child = launcher->start_serving(
      {{node_path(), (kClients / "sdk-client.mjs").string(), url(port), st->token, json::to_text(calls)}});
  ASSERT_TRUE(child) << child.error().to_string();
  LineReader lines(**child);
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };

  auto connected = lines.next();
  ASSERT_EQ(member(connected, "step"), "connected") << text(connected);
  EXPECT_EQ(member(connected, "session").size(), 31u);
  EXPECT_EQ(text(lines.next()), R"({"count":11,"step":"tools"})");
  for (const auto& c : kReadCalls) {
    auto v = lines.next();
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(member(v, "tool"), c.args[0]);
    EXPECT_EQ(member(v, "isError"), "false") << text(v);
    EXPECT_NE(member(v, "text").find(c.expect), std::string::npos) << text(v);
  }

  ASSERT_EQ(member(lines.next(), "what"), "restart");
  ASSERT_TRUE(stop_mcp_server(*st));
  ASSERT_TRUE(start_mcp_server(*st, target));
  ASSERT_TRUE((*child)->write("\n", deadline()));
  auto restarted = lines.next();
  EXPECT_EQ(member(restarted, "session"), "true") << text(restarted);
  EXPECT_EQ(member(restarted, "isError"), "false") << text(restarted);

  ASSERT_EQ(member(lines.next(), "what"), "burst");
  for (std::size_t i = 0; i <= kMaxSessions; ++i)
    ASSERT_TRUE(mcp_test::exchange(port, post(st->token, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"))
                    .starts_with("HTTP/1.1 200 OK"));
  ASSERT_TRUE((*child)->write("\n", deadline()));
  auto after = lines.next();
  EXPECT_EQ(member(after, "isError"), "false") << text(after);
  auto failing = lines.next();
  EXPECT_EQ(member(failing, "isError"), "true") << text(failing);
  EXPECT_EQ(member(failing, "text"), "episode not found");
  EXPECT_EQ(text(lines.next()), R"({"session":null,"step":"terminated"})");
  ASSERT_TRUE(test_support::eventually([&] { return !(*child)->running(); }, std::chrono::seconds(10)));
  EXPECT_EQ((*child)->exit_status(), 0) << (*child)->error_tail();
}

// mcp-remote bridges stdio to the server with the token; with a stale token it ends saying the
// server refused it (401), not with a transport error from trying other transports.
TEST_F(McpClients, McpRemoteBridgesAndReportsAStaleToken) {
  const fs::path proxy = kClients / "node_modules/mcp-remote/dist/proxy.js";
  auto bridge = launcher->start_serving(
      {{node_path(), proxy.string(), url(server->port()), "--header", "Authorization: Bearer " + ctx->token}});
  ASSERT_TRUE(bridge) << bridge.error().to_string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ASSERT_TRUE((*bridge)->write(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n",
      deadline));
  LineReader lines(**bridge);
  json::Value listed;
  for (int i = 0; i < 4 && member(listed, "id") != "2"; ++i) listed = lines.next();
  ASSERT_NE(listed.find("result"), nullptr) << text(listed);
  EXPECT_EQ(listed.find("result")->find("tools")->get_array().size(), 11u);

  auto refused = launcher->run(
      {{node_path(), proxy.string(), url(server->port()), "--header", "Authorization: Bearer tlcp_stale"},
       std::chrono::seconds(25)});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->exit_status, 0);
  EXPECT_FALSE(refused->timed_out);
  EXPECT_NE(refused->err.find("(HTTP 401)"), std::string::npos) << refused->err;
  EXPECT_NE(refused->err.find("unauthorized"), std::string::npos) << refused->err;
  EXPECT_EQ(refused->err.find("SSE error"), std::string::npos) << refused->err;
}

// Forwards each request to the server with the Authorization header added, nothing else changed.
std::string relay(const McpHttpRequest& req, std::uint16_t server_port, const std::string& token) {
  std::string raw = req.method + " " + req.path + " HTTP/1.1\r\n";
  for (const auto& [n, v] : req.headers) raw += n + ": " + v + "\r\n";
  raw += "Authorization: Bearer " + token + "\r\n\r\n" + req.body;
  return mcp_test::exchange(server_port, raw);
}

TEST_F(McpClients, ConformanceSuiteMatchesItsBaseline) {
  auto r = Listener::bind(free_port());
  ASSERT_TRUE(r);
  auto relay_listener = std::move(*r);
  relay_listener->start(
      rt, [port = server->port(), token = ctx->token](const McpHttpRequest& req) { return relay(req, port, token); },
      {});
  test_support::TempDir results;
  auto out = launcher->run(
      {{node_path(), (kTools / "conformance/dist/index.js").string(), "server", "--url", url(relay_listener->port()),
        "--expected-failures", (kClients / "conformance-baseline.yml").string(), "-o", results.path().string()},
       std::chrono::seconds(25)});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->succeeded()) << out->out << out->err;
  for (const char* must_pass : {"server-initialize", "ping", "tools-list", "dns-rebinding-protection"})
    EXPECT_EQ(test_support::read_file(kClients / "conformance-baseline.yml").find(std::string("- ") + must_pass + " "),
              std::string::npos)
        << must_pass << " is listed as an expected failure";
}

}  // namespace
}  // namespace app_lib::mcp_server
