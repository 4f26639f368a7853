#pragma once
// The MCP server's tests: a temporary home (settings) and data folder with an encrypted
// analytics.db under a fixed key, rows written the way their writers do, and a small loopback
// HTTP client that sends raw bytes and reads the answer until the server closes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "json/json.h"
#include "mcp/graph_tools.h"
#include "mcp/tools.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/episode_rows.h"
#include "support/test_support.h"

namespace mcp_test {

namespace fs = std::filesystem;

class McpSandbox {
 public:
  McpSandbox() : home_env_("HOME", home_.path().string()) {
    fs::create_directories(data_dir());
    auto c = app_lib::analytics_db::open_db(data_dir(), keys_.source());
    if (!c) throw std::runtime_error(c.error().to_string());
    conn_ = std::move(*c);
  }

  fs::path data_dir() const { return home_ / "data"; }
  app_lib::sqlite::KeySource keys() const { return keys_.source(); }
  app_lib::mcp_server::ToolEnv env() const { return {data_dir(), keys(), std::chrono::milliseconds(20'000)}; }
  app_lib::sqlite::Connection& conn() { return conn_; }
  void exec(const std::string& sql) { db_test::exec_or_throw(conn_, sql); }

  static void set_writes(bool on) {
    auto r = app_lib::storage::update_settings([&](app_lib::AppSettings& s) { s.mcp_writes_enabled = on; });
    if (!r) throw std::runtime_error(r.error().to_string());
  }

  // An entity row as the page compiler writes it, and its aliases.
  void entity(const std::string& name, std::string type = "concept", std::uint32_t sources = 1,
              std::int64_t updated = 1'740'000'000, std::string key_facts = "[]", std::string related = "[]",
              std::vector<std::string> aliases = {}) {
    app_lib::analytics_db::EntityRow r;
    r.canonical_name = name;
    r.entity_type = std::move(type);
    r.sources_count = sources;
    r.last_updated = updated;
    r.key_facts_json = std::move(key_facts);
    r.related_json = std::move(related);
    if (auto w = app_lib::analytics_db::upsert_entity(conn_, r); !w) throw std::runtime_error(w.error().to_string());
    for (const auto& a : aliases)
      if (auto w = app_lib::analytics_db::add_entity_alias(conn_, name, a); !w)
        throw std::runtime_error(w.error().to_string());
  }
  std::string column(const std::string& name, const std::string& col) {
    auto st = conn_.prepare("SELECT " + col + " FROM entities WHERE canonical_name = ?1");
    if (!st || !st->bind(1, name) || !st->step().value_or(false)) return "<none>";
    return st->column_text(0);
  }
  void episode(const app_lib::analytics_db::EpisodeExpansionRow& r) { db_test::write_episode(conn_, r); }

 private:
  test_support::TempDir home_;
  test_support::ScopedEnv home_env_;
  db_test::FakeKeys keys_;
  app_lib::sqlite::Connection conn_;
};

// A call's result: the envelope's structured value, after checking that its text parses back to it.
inline app_lib::json::Value structured(const app_lib::mcp_server::ToolRes<app_lib::json::Value>& r) {
  if (!r) {
    ADD_FAILURE() << "tool error " << r.error().code << ": " << r.error().message;
    return {};
  }
  const app_lib::json::Value* sc = r->find("structuredContent");
  const app_lib::json::Value* text = r->find("content");
  if (!sc || !text) {
    ADD_FAILURE() << "not an envelope";
    return {};
  }
  auto parsed = app_lib::json::parse_value(text->get_array().at(0).find("text")->get_string());
  EXPECT_TRUE(parsed && *parsed == *sc) << "text does not parse back to structuredContent";
  return *sc;
}

inline app_lib::json::Value parse(std::string_view text) {
  auto v = app_lib::json::parse_value(text);
  if (!v) throw std::runtime_error("bad JSON in test: " + std::string(text));
  return std::move(*v);
}

inline std::string text(const app_lib::json::Value& v) { return app_lib::json::to_text(v); }

// The names of tool descriptions ({"name": …, …}), in their order.
inline std::vector<std::string> tool_names(const std::vector<app_lib::json::Value>& specs) {
  std::vector<std::string> out;
  for (const auto& s : specs) out.push_back(s.find("name")->get_string());
  return out;
}
// The read tools, and the read tools followed by the memory-graph write tools.
inline std::vector<std::string> read_tool_names() { return tool_names(app_lib::mcp_server::read_tool_specs()); }
inline std::vector<std::string> all_tool_names() {
  auto out = read_tool_names();
  for (auto& n : tool_names(app_lib::mcp_graph_tools::write_tool_specs())) out.push_back(std::move(n));
  return out;
}

// A port nobody listens on right now (the kernel's pick, released at once).
inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the server sends until it closes; nothing when the limit passes first.
inline std::optional<std::string> read_until_closed(int fd,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n < 0) return errno == ECONNRESET ? std::optional<std::string>(out) : std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// One request, the whole answer.
inline std::string exchange(std::uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  send_all(fd, request);
  auto r = read_until_closed(fd);
  ::close(fd);
  return r.value_or("<timeout>");
}

inline std::string post(std::string_view token, std::string_view body, std::string_view extra_headers = "") {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
         std::string(token) + "\r\n" + std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// The body of a response (after the blank line).
inline std::string body_of(const std::string& response) {
  auto p = response.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : response.substr(p + 4);
}

}  // namespace mcp_test
