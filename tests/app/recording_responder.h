#pragma once
// A call responder that records what the dispatcher answers, in arrival order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/page_bridge.h"

namespace orvo_test {

class RecordingResponder : public app_lib::platform::CallResponder {
 public:
  struct Event {
    std::string kind;  // "resolve", "reject" or "message"
    std::string json;
    std::uint64_t channel = 0;
    std::uint64_t index = 0;
  };

  void resolve(std::string json) override { push({"resolve", std::move(json)}); }
  void reject(std::string json) override { push({"reject", std::move(json)}); }
  void channel_message(std::uint64_t channel, std::uint64_t index, std::string json) override {
    push({"message", std::move(json), channel, index});
  }

  // Waits (generously: the machine may be loaded) until the call is settled; its event, if any.
  std::optional<Event> wait_settled(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return settled_count() > 0; });
    for (const auto& e : events_)
      if (e.kind != "message") return e;
    return std::nullopt;
  }
  std::vector<Event> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  int settle_count() const {
    std::lock_guard lk(mu_);
    return settled_count();
  }

 private:
  int settled_count() const {
    int n = 0;
    for (const auto& e : events_) n += e.kind != "message";
    return n;
  }
  void push(Event e) {
    {
      std::lock_guard lk(mu_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace orvo_test
