#pragma once
// A stand-in for the account backend, the LLM proxy and an OpenAI-compatible endpoint: one HTTP
// server on 127.0.0.1 (ephemeral port; another loopback address when given) answering every path
// and method with scripted answers, and recording what it received.
//
//   test_support::FakeBackend backend;
//   backend.script("/auth/refresh", Answer::json(500, R"({"detail":"down"})"));
//   backend.script("/auth/refresh", Answer::json(200, R"({"access_token":"a","refresh_token":"r"})"));
//   ... point the backend_url setting at backend.url() and run the code under test ...
//   EXPECT_EQ(backend.count("/auth/refresh"), 2u);
//   EXPECT_EQ(backend.received("/auth/refresh")[0].header("Content-Type"), "application/json");
//
// Each path has a queue of answers, used in order; when it is empty the path's fallback answers
// (set_fallback), and without one the server answers 404. An answer can wait before replying,
// hold the request until the fixture goes (a server that never answers), or run an action first.
// A body can also be streamed piece by piece, with a Content-Length or chunked without one, and
// cut off mid-way (a transfer that breaks):
//
//   backend.script("/m.tgz", Answer::streamed({head, tail}, /*with_length=*/false));
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace test_support {

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  bool never = false;            // hold the request until the fixture is destroyed
  std::function<void()> before;  // runs on the server thread before the answer is sent

  // A streamed body instead of `body`: `next(i)` gives piece i (one write each), nothing once the
  // body is complete. Sent with Content-Length `length` when set, else chunked without a length.
  // Ending before `length`, or after `cut_after` pieces, drops the connection mid-body.
  std::function<std::optional<std::string>(std::size_t index)> next;
  std::optional<std::uint64_t> length;
  std::optional<std::size_t> cut_after;

  static Answer json(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  }
  static Answer text(int status, std::string body) {
    Answer a = json(status, std::move(body));
    a.content_type = "text/plain";
    return a;
  }
  // The pieces as a streamed body, with a Content-Length of their sum or chunked without one.
  static Answer streamed(std::vector<std::string> pieces, bool with_length,
                         std::string content_type = "application/gzip") {
    Answer a;
    a.content_type = std::move(content_type);
    if (with_length) {
      std::uint64_t n = 0;
      for (const auto& p : pieces) n += p.size();
      a.length = n;
    }
    a.next = [pieces = std::move(pieces)](std::size_t i) -> std::optional<std::string> {
      if (i < pieces.size()) return pieces[i];
      return std::nullopt;
    };
    return a;
  }
  // `body` in pieces of `piece_bytes`.
  static Answer streamed_in(const std::string& body, std::size_t piece_bytes, bool with_length) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size(); at += piece_bytes) pieces.push_back(body.substr(at, piece_bytes));
    return streamed(std::move(pieces), with_length);
  }
  static Answer hang() {
    Answer a;
    a.never = true;
    return a;
  }
  // Each piece of a streamed body comes `pause` later, so a second caller arrives mid-transfer.
  Answer paced(std::chrono::milliseconds pause) && {
    next = [inner = std::move(next), pause](std::size_t i) {
      std::this_thread::sleep_for(pause);
      return inner(i);
    };
    return std::move(*this);
  }
  // Before piece `at` of a streamed body the server thread runs `pause`, then holds that piece
  // until the returned flag is set (at most 20 s). The thread may outlive the test body by a poll,
  // so the flag is shared, never a local of the test.
  std::shared_ptr<std::atomic<bool>> hold_at(std::size_t at, std::function<void()> pause) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    next = [inner = std::move(next), at, pause = std::move(pause), released](std::size_t i) {
      if (i == at) {
        pause();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!released->load() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return inner(i);
    };
    return released;
  }
};

struct Received {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::multimap<std::string, std::string> headers;
  std::string body;
  // The first value of a header (names compared case-insensitively), empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

class FakeBackend {
 public:
  explicit FakeBackend(std::string host = "127.0.0.1");
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  int port() const { return port_; }
  // "http://<host>:<port>", no trailing slash.
  std::string url() const;

  // Queues one answer for the path.
  void script(const std::string& path, Answer answer);
  // Answers the path whenever its queue is empty.
  void set_fallback(const std::string& path, Answer answer);
  // Answers the path from what was received (whenever its queue is empty; before the fallback).
  // Runs on the server thread.
  using Responder = std::function<Answer(const Received&)>;
  void set_responder(const std::string& path, Responder responder);

  // What arrived, in order; all paths when `path` is empty.
  std::vector<Received> received(const std::string& path = "") const;
  std::size_t count(const std::string& path) const;
  // Waits (real time, bounded) until `n` requests for the path have arrived.
  bool wait_for(const std::string& path, std::size_t n,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  Answer next_answer(const Received& request);

  std::string host_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closing_ = false;
  std::map<std::string, std::deque<Answer>> queues_;
  std::map<std::string, Answer> fallbacks_;
  std::map<std::string, Responder> responders_;
  std::vector<Received> received_;
};

// Reply bodies in the public chat-completions shape of OpenAI-compatible servers, and the backend
// proxy's own short form.
namespace replies {

struct ToolCallSpec {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, sent as a JSON string
};

// {"id":…,"object":"chat.completion","created":…,"model":…,"choices":[{"index":0,"message":
// {"role":"assistant","content":…},"logprobs":null,"finish_reason":"stop"}],"usage":{…}}
std::string chat_completion(const std::optional<std::string>& content);
// The same with message.tool_calls and finish_reason "tool_calls".
std::string chat_completion_tools(const std::optional<std::string>& content, const std::vector<ToolCallSpec>& calls);
// A streamed reply ("text/event-stream"): one chunk per content piece, then the tool calls split
// in two argument pieces each, a final chunk with finish_reason and usage, and "data: [DONE]".
std::string chat_completion_stream(const std::vector<std::string>& pieces, const std::vector<ToolCallSpec>& calls = {});
// The proxy's {"content":…,"tool_calls":[…],"usage":{…}}.
std::string proxied(const std::optional<std::string>& content, const std::vector<ToolCallSpec>& calls = {});

// The system prompt of a chat-completions request (its first message's text), which tells the
// stages of a job apart; empty when there is none.
std::string system_prompt_of(const Received& request);

}  // namespace replies

}  // namespace test_support
