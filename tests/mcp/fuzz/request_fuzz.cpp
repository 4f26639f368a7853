// Fuzz target of the MCP server's request side: the bytes of one connection go through the
// request reader and, when they make a request, through the routing and the JSON-RPC layer with a
// stubbed tool dispatcher. Every input must end in a well-formed answer or a refused request,
// without a crash, a hang or a leak. Built for libFuzzer with clang, else with fuzz_driver.cpp.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "mcp/http_server.h"
#include "mcp/json_rpc.h"

namespace {

using namespace app_lib;
using namespace app_lib::mcp_server;

// Settings are read from a private home, never the user's.
void private_home() {
  static const bool done = [] {
    const auto home = std::filesystem::temp_directory_path() / "orvo-mcp-fuzz-home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    return true;
  }();
  (void)done;
}

const ServeContext& context() {
  static const ServeContext ctx = [] {
    ServeContext c;
    c.token = "tlcp_fuzz";
    c.dispatch = [](const json::Value& params, const ToolEnv&) -> ToolRes<json::Value> {
      const json::Value* name = params.find("name");
      if (!name || !name->is_string()) return unexpected(ToolError{kInvalidParams, "unknown tool"});
      return json::Value(json::Object{{"content", json::Array{}}, {"structuredContent", params}});
    };
    return c;
  }();
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  private_home();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the read size, so requests arrive split at many places.
  const std::size_t step = input.empty() ? 1 : 1 + static_cast<unsigned char>(input[0]) % 97;
  std::size_t at = 0;
  ReadSome read = [&](char* buf, std::size_t n) -> Result<std::size_t, std::string> {
    const std::size_t k = std::min({n, step, input.size() - at});
    std::copy_n(input.data() + at, k, buf);
    at += k;
    return k;
  };
  auto req = read_request(read);
  if (!req) return 0;
  const std::string answer = handle_request(*req, context());
  if (!answer.starts_with("HTTP/1.1 ") || answer.find("\r\nConnection: close\r\n\r\n") == std::string::npos)
    std::abort();
  return 0;
}
