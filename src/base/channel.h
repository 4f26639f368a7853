#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/result.h"

namespace app_lib::runtime {

enum class ChannelError { Closed, Full, Empty, Timeout, Cancelled };
std::string_view to_string(ChannelError e);

// A bounded multi-producer multi-consumer queue. After `close`, sends fail with Closed and
// receivers drain what is left, then get Closed.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity, Clock& clock = system_clock()) : cap_(capacity), clock_(&clock) {
    if (capacity == 0) throw std::invalid_argument("channel capacity must be positive");
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits for room; fails with Closed, Cancelled or Timeout (the value is then dropped).
  Result<void, ChannelError> send(T value, const CancellationToken& token = CancellationToken::none(),
                                  std::optional<Clock::Duration> timeout = std::nullopt) {
    std::unique_lock lk(mu_);
    auto st = clock_->wait_until(lk, cv_, deadline(timeout), token, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return unexpected(ChannelError::Closed);
    if (st != WaitStatus::Ready) return unexpected(status_error(st));
    q_.push_back(std::move(value));
    lk.unlock();
    cv_.notify_all();
    return {};
  }
  Result<void, ChannelError> try_send(T value) {
    std::unique_lock lk(mu_);
    if (closed_) return unexpected(ChannelError::Closed);
    if (q_.size() >= cap_) return unexpected(ChannelError::Full);
    q_.push_back(std::move(value));
    lk.unlock();
    cv_.notify_all();
    return {};
  }
  // Waits for a value; fails with Closed (closed and drained), Cancelled or Timeout.
  Result<T, ChannelError> recv(const CancellationToken& token = CancellationToken::none(),
                               std::optional<Clock::Duration> timeout = std::nullopt) {
    std::unique_lock lk(mu_);
    auto st = clock_->wait_until(lk, cv_, deadline(timeout), token, [&] { return closed_ || !q_.empty(); });
    if (!q_.empty()) return pop(lk);
    if (closed_) return unexpected(ChannelError::Closed);
    return unexpected(status_error(st));
  }
  Result<T, ChannelError> try_recv() {
    std::unique_lock lk(mu_);
    if (!q_.empty()) return pop(lk);
    return unexpected(closed_ ? ChannelError::Closed : ChannelError::Empty);
  }
  void close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool is_closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }
  std::size_t capacity() const noexcept { return cap_; }

 private:
  Clock::Instant deadline(const std::optional<Clock::Duration>& timeout) const {
    return timeout ? clock_->deadline_in(*timeout) : Clock::kNever;
  }
  static ChannelError status_error(WaitStatus s) {
    return s == WaitStatus::Cancelled ? ChannelError::Cancelled : ChannelError::Timeout;
  }
  Result<T, ChannelError> pop(std::unique_lock<std::mutex>& lk) {
    T v = std::move(q_.front());
    q_.pop_front();
    lk.unlock();
    cv_.notify_all();
    return Result<T, ChannelError>(std::move(v));
  }

  const std::size_t cap_;
  Clock* clock_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

// The two ends of a channel. Copies of a Sender share one end: when the last copy goes, the channel
// closes (the receiver drains what is left, then sees Closed). When the Receiver goes, the channel
// closes as well and sends fail with Closed.
template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity, Clock& clock = system_clock());

template <class T>
class Sender {
 public:
  Result<void, ChannelError> send(T value, const CancellationToken& token = CancellationToken::none(),
                                  std::optional<Clock::Duration> timeout = std::nullopt) const {
    return end_->ch->send(std::move(value), token, timeout);
  }
  Result<void, ChannelError> try_send(T value) const { return end_->ch->try_send(std::move(value)); }
  bool is_closed() const { return end_->ch->is_closed(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t, Clock&);
  struct End {
    explicit End(std::shared_ptr<Channel<T>> c) : ch(std::move(c)) {}
    End(const End&) = delete;
    End& operator=(const End&) = delete;
    ~End() { ch->close(); }
    std::shared_ptr<Channel<T>> ch;
  };
  explicit Sender(std::shared_ptr<Channel<T>> ch) : end_(std::make_shared<End>(std::move(ch))) {}
  std::shared_ptr<End> end_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      if (ch_) ch_->close();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  ~Receiver() {
    if (ch_) ch_->close();
  }
  Result<T, ChannelError> recv(const CancellationToken& token = CancellationToken::none(),
                               std::optional<Clock::Duration> timeout = std::nullopt) {
    return ch_->recv(token, timeout);
  }
  Result<T, ChannelError> try_recv() { return ch_->try_recv(); }
  void close() { ch_->close(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t, Clock&);
  explicit Receiver(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {}
  std::shared_ptr<Channel<T>> ch_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity, Clock& clock) {
  auto ch = std::make_shared<Channel<T>>(capacity, clock);
  return {Sender<T>(ch), Receiver<T>(ch)};
}

}  // namespace app_lib::runtime
