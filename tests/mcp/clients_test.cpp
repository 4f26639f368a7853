// The server as real MCP clients see it: the MCP Inspector CLI and the conformance suite (both
// pinned in tests/mcp/clients/package-lock.json, installed by scripts/setup-deps.sh) run against a
// listener on a free loopback port. The conformance suite cannot send a header, so it talks to a
// relay on 127.0.0.1 that only adds the Authorization header.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mcp/json_rpc.h"
#include "platform/process.h"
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
    std::vector<std::string> argv = {"/usr/bin/env", "--chdir=" + (kTools / "inspector-cli/build").string(),
                                     node_path(), "index.js", url(server->port()), "--transport", "http"};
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
  EXPECT_EQ(text(*v.find("structuredContent")), R"({"added":true,"canonical_name":"Kettle","note":null,"status":"ok"})");
  auto refused = inspector({"--method", "tools/list"}, false);
  auto out = refused->wait();
  ASSERT_TRUE(out);
  EXPECT_NE(out->exit_status, 0);
}

TEST_F(McpClients, InspectorCallsEveryReadTool) {
  struct Call {
    std::vector<std::string> args;
    std::string expect;  // a piece of the structured result's compact text
  } calls[] = {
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
  std::vector<std::unique_ptr<platform::ChildProcess>> children;
  for (const auto& c : calls) {
    std::vector<std::string> args = {"--method", "tools/call", "--tool-name", c.args[0]};
    if (c.args.size() > 1) {
      args.push_back("--tool-arg");
      args.insert(args.end(), c.args.begin() + 1, c.args.end());
    }
    children.push_back(inspector(args));
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(calls[i].args[0]);
    auto v = finish(children[i]);
    const json::Value* sc = v.find("structuredContent");
    ASSERT_NE(sc, nullptr) << text(v);
    EXPECT_NE(text(*sc).find(calls[i].expect), std::string::npos) << text(*sc);
  }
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
      rt, [port = server->port(), token = ctx->token](const McpHttpRequest& req) { return relay(req, port, token); }, {});
  test_support::TempDir results;
  auto out = launcher->run({{node_path(), (kTools / "conformance/dist/index.js").string(), "server", "--url",
                             url(relay_listener->port()), "--expected-failures",
                             (kClients / "conformance-baseline.yml").string(), "-o", results.path().string()},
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
