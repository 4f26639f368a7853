// The committed fuzz corpus through the request reader and the real handler over a real
// analytics.db (writes on), each request split at several read sizes: every input gets a
// well-formed answer or is refused by the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mcp/json_rpc.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using namespace mcp_test;

TEST(McpFuzzCorpus, EveryInputIsAnsweredOrRefused) {
  McpSandbox s;
  McpSandbox::set_writes(true);
  auto r = db_test::episode("2025-03-01", 10, 1);
  r.open_questions_json = R"(["Which fuse?"])";
  s.episode(r);
  s.entity("Kettle", "tool", 3, 0, "[]", "[]", {"Boiler"});
  ServeContext ctx;
  ctx.token = "tlcp_fuzz";
  ctx.tools = s.env();
  const auto dir = std::filesystem::path(ORVO_SOURCE_DIR) / "tests/mcp/fuzz/corpus";
  int answered = 0, files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++files;
    const std::string input = test_support::read_file(e.path());
    for (std::size_t step : {1u, 7u, 1024u}) {
      SCOPED_TRACE(e.path().filename().string() + " step " + std::to_string(step));
      std::size_t at = 0;
      auto req = read_request([&](char* buf, std::size_t n) -> Result<std::size_t, std::string> {
        const std::size_t k = std::min({n, step, input.size() - at});
        std::copy_n(input.data() + at, k, buf);
        at += k;
        return k;
      });
      if (!req) continue;
      const std::string a = handle_request(*req, ctx);
      EXPECT_TRUE(a.starts_with("HTTP/1.1 ")) << a;
      EXPECT_NE(a.find("\r\nConnection: close\r\n\r\n"), std::string::npos) << a;
      ++answered;
    }
  }
  EXPECT_GE(files, 15);
  EXPECT_EQ(answered, files * 3);  // the corpus holds whole requests only
}

}  // namespace
}  // namespace app_lib::mcp_server
