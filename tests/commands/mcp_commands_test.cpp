// The MCP commands as the page calls them, against a server on a free port: a client with the
// token replaced by "Generate new MCP token" is refused, and the status the page reads says how
// often and when, without the token.
#include <gtest/gtest.h>

#include "app/dispatch_fixture.h"

namespace app_lib {
namespace {

class McpCommands : public dispatch_test::DispatchFixture {};

TEST_F(McpCommands, RefusalsOfAReplacedTokenReachTheStatus) {
  ASSERT_NE(call("start_mcp_server").json.find(R"("running":true)"), std::string::npos);
  const std::string old = mcp->token;
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  ASSERT_TRUE(mcp_test::exchange(mcp->port, mcp_test::post(old, ping)).starts_with("HTTP/1.1 200 OK"));
  EXPECT_NE(call("get_mcp_status").json.find(R"("refused_requests":0,"last_refused_at":null)"), std::string::npos);

  const std::string renewed = call("regenerate_mcp_token").json;
  EXPECT_NE(renewed.find(R"("running":false)"), std::string::npos) << renewed;
  ASSERT_NE(call("start_mcp_server").json.find(R"("running":true)"), std::string::npos);
  const std::string refused = mcp_test::exchange(mcp->port, mcp_test::post(old, ping));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 401 Unauthorized")) << refused;
  EXPECT_NE(refused.find("WWW-Authenticate: Bearer realm=\"ORVO.AI\", error=\"invalid_token\""), std::string::npos);

  const std::string status = call("get_mcp_status").json;
  EXPECT_NE(status.find(R"("refused_requests":1,"last_refused_at":)"), std::string::npos) << status;
  EXPECT_EQ(status.find(R"("last_refused_at":null)"), std::string::npos) << status;
  EXPECT_EQ(status.find(old), std::string::npos);
  call("stop_mcp_server");
}

}  // namespace
}  // namespace app_lib
