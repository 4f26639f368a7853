#include "support/fake_backend.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <filesystem>
#include <stdexcept>

#include "json/json.h"

namespace test_support {

std::string Received::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

bool Received::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  return false;
}

namespace {

// Writes the pieces of a streamed answer, one write per piece.
void stream_body(httplib::Response& res, Answer a) {
  enum class Step { More, End, Cut };
  struct Stream {
    Answer a;
    std::size_t index = 0;
    Step piece(httplib::DataSink& sink) {
      if (a.cut_after && index >= *a.cut_after) return Step::Cut;
      auto p = a.next(index++);
      if (!p) return Step::End;
      if (!p->empty() && !sink.write(p->data(), p->size())) return Step::Cut;
      return Step::More;
    }
  };
  auto st = std::make_shared<Stream>(Stream{std::move(a)});
  const std::string type = st->a.content_type;
  if (st->a.length == 0u) {
    res.set_content("", type.c_str());
    return;
  }
  if (st->a.length) {
    // httplib stops asking once the announced length is sent; an earlier end breaks the transfer.
    res.set_content_provider(
        static_cast<std::size_t>(*st->a.length), type,
        [st](std::size_t, std::size_t, httplib::DataSink& sink) { return st->piece(sink) == Step::More; });
    return;
  }
  res.set_chunked_content_provider(type, [st](std::size_t, httplib::DataSink& sink) {
    const Step step = st->piece(sink);
    if (step == Step::End) sink.done();
    return step != Step::Cut;  // a cut sends no final chunk
  });
}

// Shuts this process's connected sockets whose own port is `port`: the server's ends of its
// connections. A stopped httplib server still waits out the keep-alive time (a second) on each
// connection the client keeps pooled before its worker ends; a shut socket ends it at once.
void shut_connections_to(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage own{}, peer{};
    socklen_t own_len = sizeof own, peer_len = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) != 0) continue;
    int own_port = -1;
    if (own.ss_family == AF_INET) own_port = ntohs(reinterpret_cast<sockaddr_in&>(own).sin_port);
    if (own.ss_family == AF_INET6) own_port = ntohs(reinterpret_cast<sockaddr_in6&>(own).sin6_port);
    if (own_port != port || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

FakeBackend::FakeBackend(std::string host) : host_(std::move(host)), server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Received r;
    r.method = req.method;
    r.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    r.body = req.body;
    {
      std::lock_guard l(mu_);
      received_.push_back(r);
    }
    cv_.notify_all();
    Answer a = next_answer(r);
    if (a.before) a.before();
    if (a.never || a.delay.count() > 0) {
      std::unique_lock l(mu_);
      if (a.never)
        cv_.wait(l, [&] { return closing_; });
      else
        cv_.wait_for(l, a.delay, [&] { return closing_; });
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    if (a.next) {
      stream_body(res, std::move(a));
      return;
    }
    res.set_content(a.body, a.content_type.c_str());
  };
  // Short keep-alive, so the server lets pooled client connections go quickly when it stops.
  server_->set_keep_alive_timeout(1);
  // httplib writes an answer's head and body separately: with Nagle on, the body waits for the
  // client's delayed ACK, some 40 ms per request.
  server_->set_tcp_nodelay(true);
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("fake backend: cannot bind " + host_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is ignored until the server runs: wait for it, or the destructor could wait forever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend() {
  {
    std::lock_guard l(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  server_->stop();
  shut_connections_to(port_);
  if (thread_.joinable()) thread_.join();
}

std::string FakeBackend::url() const { return "http://" + host_ + ":" + std::to_string(port_); }

void FakeBackend::script(const std::string& path, Answer answer) {
  std::lock_guard l(mu_);
  queues_[path].push_back(std::move(answer));
}

void FakeBackend::set_fallback(const std::string& path, Answer answer) {
  std::lock_guard l(mu_);
  fallbacks_[path] = std::move(answer);
}

void FakeBackend::set_responder(const std::string& path, Responder responder) {
  std::lock_guard l(mu_);
  responders_[path] = std::move(responder);
}

Answer FakeBackend::next_answer(const Received& request) {
  const std::string& path = request.path;
  Responder responder;
  {
    std::lock_guard l(mu_);
    if (auto q = queues_.find(path); q != queues_.end() && !q->second.empty()) {
      Answer a = std::move(q->second.front());
      q->second.pop_front();
      return a;
    }
    if (auto f = responders_.find(path); f != responders_.end()) responder = f->second;
  }
  if (responder) return responder(request);
  std::lock_guard l(mu_);
  if (auto f = fallbacks_.find(path); f != fallbacks_.end()) return f->second;
  return Answer::json(404, R"({"detail":"not scripted"})");
}

std::vector<Received> FakeBackend::received(const std::string& path) const {
  std::lock_guard l(mu_);
  if (path.empty()) return received_;
  std::vector<Received> out;
  for (const auto& r : received_)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeBackend::count(const std::string& path) const { return received(path).size(); }

bool FakeBackend::wait_for(const std::string& path, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, limit, [&] {
    std::size_t c = 0;
    for (const auto& r : received_) c += r.path == path;
    return c >= n;
  });
}

namespace replies {
namespace {

using app_lib::json::Array;
using app_lib::json::Object;
using app_lib::json::Value;

Value content_value(const std::optional<std::string>& content) { return content ? Value(*content) : Value(nullptr); }

Value usage() { return Object{{"completion_tokens", 7}, {"prompt_tokens", 12}, {"total_tokens", 19}}; }

Array tool_call_array(const std::vector<ToolCallSpec>& calls) {
  Array out;
  for (const auto& c : calls)
    out.emplace_back(
        Object{{"id", c.id}, {"type", "function"}, {"function", Object{{"name", c.name}, {"arguments", c.arguments}}}});
  return out;
}

std::string completion(Value message, const char* finish) {
  Value v = Object{
      {"id", "chatcmpl-test"},
      {"object", "chat.completion"},
      {"created", 1767225600},
      {"model", "test-model"},
      {"system_fingerprint", "fp_test"},
      {"choices",
       Array{Object{{"index", 0}, {"message", std::move(message)}, {"logprobs", nullptr}, {"finish_reason", finish}}}},
      {"usage", usage()}};
  return app_lib::json::to_text(v);
}

std::string chunk(Value delta, Value finish, bool with_usage = false) {
  Object o{{"id", "chatcmpl-test"},
           {"object", "chat.completion.chunk"},
           {"created", 1767225600},
           {"model", "test-model"},
           {"choices", Array{Object{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}}}};
  if (with_usage) o.insert_or_assign("usage", usage());
  return "data: " + app_lib::json::to_text(Value(std::move(o))) + "\n\n";
}

}  // namespace

std::string chat_completion(const std::optional<std::string>& content) {
  return completion(Object{{"role", "assistant"}, {"content", content_value(content)}, {"refusal", nullptr}}, "stop");
}

std::string chat_completion_tools(const std::optional<std::string>& content, const std::vector<ToolCallSpec>& calls) {
  return completion(Object{{"role", "assistant"},
                           {"content", content_value(content)},
                           {"refusal", nullptr},
                           {"tool_calls", tool_call_array(calls)}},
                    "tool_calls");
}

std::string chat_completion_stream(const std::vector<std::string>& pieces, const std::vector<ToolCallSpec>& calls) {
  std::string out = chunk(Object{{"role", "assistant"}, {"content", ""}}, nullptr);
  for (const auto& p : pieces) out += chunk(Object{{"content", p}}, nullptr);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    std::size_t half = c.arguments.size() / 2;
    out += chunk(
        Object{{"tool_calls",
                Array{Object{{"index", i},
                             {"id", c.id},
                             {"type", "function"},
                             {"function", Object{{"name", c.name}, {"arguments", c.arguments.substr(0, half)}}}}}}},
        nullptr);
    out += chunk(Object{{"tool_calls",
                         Array{Object{{"index", i}, {"function", Object{{"arguments", c.arguments.substr(half)}}}}}}},
                 nullptr);
  }
  out += chunk(Object{}, calls.empty() ? "stop" : "tool_calls", true);
  out += "data: [DONE]\n\n";
  return out;
}

std::string system_prompt_of(const Received& request) {
  auto body = app_lib::json::parse_value(request.body);
  if (!body) return {};
  const app_lib::json::Value* msgs = body->find("messages");
  if (!msgs || !msgs->is_array() || msgs->get_array().empty()) return {};
  const app_lib::json::Value* c = msgs->get_array()[0].find("content");
  return c && c->is_string() ? c->get_string() : std::string();
}

std::string proxied(const std::optional<std::string>& content, const std::vector<ToolCallSpec>& calls) {
  Object o{{"content", content_value(content)}, {"usage", usage()}};
  if (!calls.empty()) o.insert_or_assign("tool_calls", tool_call_array(calls));
  return app_lib::json::to_text(Value(std::move(o)));
}

}  // namespace replies
}  // namespace test_support
