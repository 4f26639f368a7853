// PulseAudio microphone: one context on a threaded main loop. Its callbacks run on the loop's
// thread holding the loop lock; waits with a deadline use our own condition variable, so an
// unresponsive server costs a caller its time-out, never a hang.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/logging.h"
#include "platform/microphone.h"

namespace app_lib::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "app_lib::platform::microphone";

struct SourceRow {
  std::string name;
  std::string description;
  bool monitor = false;
};

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(ml_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* ml_;
};

// Lives no longer than its microphone (the loop).
class PulseStream final : public CaptureStream {
 public:
  PulseStream(pa_threaded_mainloop* ml, CaptureSpec spec, std::string name)
      : ml_(ml), spec_(std::move(spec)), name_(std::move(name)) {}
  ~PulseStream() override { close(); }
  const std::string& device_name() const override { return name_; }
  bool lost() const override { return lost_.load(); }

  // Connects and waits for the stream to be ready; called without the loop lock.
  Res<void> connect(pa_context* ctx, const std::string& source, Clock::time_point deadline);

 private:
  void close() {
    if (!stream_) return;
    LoopLock lk(ml_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    const pa_stream_state_t st = pa_stream_get_state(s);
    bool was_ready;
    {
      std::lock_guard g(me->mu_);
      was_ready = me->state_ == PA_STREAM_READY;
      me->state_ = st;
      if (st == PA_STREAM_FAILED) me->error_ = pa_strerror(pa_context_errno(pa_stream_get_context(s)));
    }
    me->cv_.notify_all();
    if (was_ready && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)) {
      me->lost_.store(true);
      if (me->spec_.on_error) me->spec_.on_error(st == PA_STREAM_FAILED ? me->error_ : std::string("stream ended"));
    }
  }
  static void on_read(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        if (me->spec_.on_error) me->spec_.on_error(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
        return;
      }
      if (bytes == 0) break;
      if (data && me->spec_.on_data) {
        const size_t n = bytes / sizeof(float);
        me->scratch_.resize(n);
        std::memcpy(me->scratch_.data(), data, n * sizeof(float));
        me->spec_.on_data(me->scratch_.data(), n);
      }
      pa_stream_drop(s);
    }
  }

  pa_threaded_mainloop* ml_;
  CaptureSpec spec_;
  std::string name_;
  pa_stream* stream_ = nullptr;
  std::vector<float> scratch_;
  std::mutex mu_;
  std::condition_variable cv_;
  pa_stream_state_t state_ = PA_STREAM_UNCONNECTED;
  std::string error_;
  std::atomic<bool> lost_{false};
};

class PulseWatch;

class PulseMicrophone final : public Microphone {
 public:
  PulseMicrophone() {
    ml_ = pa_threaded_mainloop_new();
    if (!ml_) throw std::runtime_error("pa_threaded_mainloop_new failed");
    pa_threaded_mainloop_set_name(ml_, "pulse-microphone");
    if (pa_threaded_mainloop_start(ml_) < 0) {
      pa_threaded_mainloop_free(ml_);
      throw std::runtime_error("pa_threaded_mainloop_start failed");
    }
    LoopLock lk(ml_);
    start_context();
  }
  ~PulseMicrophone() override {
    {
      LoopLock lk(ml_);
      if (retry_) {
        pa_threaded_mainloop_get_api(ml_)->time_free(retry_);
        retry_ = nullptr;
      }
      drop_context();
    }
    pa_threaded_mainloop_stop(ml_);
    pa_threaded_mainloop_free(ml_);
  }

  std::vector<std::string> input_devices() override {
    std::vector<std::string> out;
    {
      std::lock_guard g(mu_);
      for (const auto& s : sources_)
        if (!s.monitor) out.push_back(s.description);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  Res<std::unique_ptr<CaptureStream>> open(CaptureSpec spec) override {
    const auto deadline = Clock::now() + spec.open_timeout;
    if (auto r = ready_context(deadline); !r) return unexpected(std::move(r).error());
    std::string source, name;
    {
      std::lock_guard g(mu_);
      const SourceRow* chosen = nullptr;
      if (spec.device)
        for (const auto& s : sources_)
          if (!s.monitor && s.description == *spec.device) {
            chosen = &s;
            break;
          }
      // The default may be an output's monitor (a desktop with speakers and no microphone):
      // that would record the speakers as the user's voice. Another input, or none.
      if (!chosen)
        for (const auto& s : sources_)
          if (!s.monitor && s.name == default_source_) chosen = &s;
      if (!chosen)
        for (const auto& s : sources_)
          if (!s.monitor) {
            chosen = &s;
            break;
          }
      if (!chosen) return unexpected(Error("no input device available"));
      source = chosen->name;
      name = chosen->description.empty() ? "Microphone" : chosen->description;
    }
    pa_context* ctx;
    {
      LoopLock lk(ml_);
      ctx = ctx_;
      pa_context_ref(ctx);
    }
    auto stream = std::make_unique<PulseStream>(ml_, std::move(spec), std::move(name));
    auto r = stream->connect(ctx, source, deadline);
    {
      LoopLock lk(ml_);
      pa_context_unref(ctx);
    }
    if (!r) return unexpected(std::move(r).error());
    return std::unique_ptr<CaptureStream>(std::move(stream));
  }

  Res<std::unique_ptr<InputWatch>> watch_default_input(std::function<void()> changed) override;

  void remove_watch(std::uint64_t id) {
    std::lock_guard g(mu_);
    watchers_.erase(id);
  }

 private:
  // Connects a fresh context when there is none or the last one failed (the server restarted).
  // Waits for its first source list and server info, with the deadline.
  Res<void> ready_context(Clock::time_point deadline) {
    {
      LoopLock lk(ml_);
      bool failed;
      {
        std::lock_guard g(mu_);
        failed = ctx_state_ == PA_CONTEXT_FAILED || ctx_state_ == PA_CONTEXT_TERMINATED;
      }
      if (failed) {
        drop_context();
        start_context();
      }
    }
    std::unique_lock g(mu_);
    const bool settled = cv_.wait_until(g, deadline, [&] {
      return ctx_state_ == PA_CONTEXT_FAILED || ctx_state_ == PA_CONTEXT_TERMINATED ||
             (ctx_state_ == PA_CONTEXT_READY && have_sources_ && have_server_);
    });
    if (!settled) return unexpected(Error("timed out"));
    if (ctx_state_ != PA_CONTEXT_READY) return unexpected(Error(ctx_error_.empty() ? "connection failed" : ctx_error_));
    return {};
  }

  // Under the loop lock.
  void start_context() {
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "orvo");
    {
      std::lock_guard g(mu_);
      ctx_state_ = PA_CONTEXT_UNCONNECTED;
      have_sources_ = have_server_ = false;
      ctx_error_.clear();
    }
    if (!ctx_) {
      std::lock_guard g(mu_);
      ctx_state_ = PA_CONTEXT_FAILED;
      ctx_error_ = "pa_context_new failed";
      return;
    }
    pa_context_set_state_callback(ctx_, &PulseMicrophone::on_context_state, this);
    pa_context_set_subscribe_callback(ctx_, &PulseMicrophone::on_event, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      {
        std::lock_guard g(mu_);
        ctx_state_ = PA_CONTEXT_FAILED;
        ctx_error_ = pa_strerror(pa_context_errno(ctx_));
      }
      schedule_retry();
    }
  }

  // Under the loop lock. A lost server (restarted, say) is tried again after a pause that grows
  // from 250 ms to 8 s, so watches and the next open find it back without anyone asking.
  void schedule_retry() {
    if (retry_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
    timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(retry_delay_.count()) * PA_USEC_PER_MSEC);
    retry_ = api->time_new(api, &tv, &PulseMicrophone::on_retry, this);
    retry_delay_ = std::min(retry_delay_ * 2, kMaxRetryDelay);
  }
  static void on_retry(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    api->time_free(e);
    me->retry_ = nullptr;
    bool failed;
    {
      std::lock_guard g(me->mu_);
      failed = me->ctx_state_ == PA_CONTEXT_FAILED || me->ctx_state_ == PA_CONTEXT_TERMINATED;
    }
    if (!failed) return;  // an open made it again meanwhile
    me->drop_context();
    me->start_context();
  }
  // Under the loop lock.
  void drop_context() {
    if (!ctx_) return;
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }

  void refresh_sources(pa_context* c) {
    {
      std::lock_guard g(mu_);
      pending_.clear();
    }
    if (auto* op = pa_context_get_source_info_list(c, &PulseMicrophone::on_source, this)) pa_operation_unref(op);
  }
  void refresh_server(pa_context* c) {
    if (auto* op = pa_context_get_server_info(c, &PulseMicrophone::on_server, this)) pa_operation_unref(op);
  }

  static void on_context_state(pa_context* c, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    const pa_context_state_t st = pa_context_get_state(c);
    {
      std::lock_guard g(me->mu_);
      me->ctx_state_ = st;
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        me->ctx_error_ = st == PA_CONTEXT_FAILED ? pa_strerror(pa_context_errno(c)) : "connection terminated";
        me->sources_.clear();
      }
    }
    me->cv_.notify_all();
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
      if (me->was_ready_) log::warn(kLogTarget, "[microphone] sound server lost: {}; reconnecting", me->ctx_error_);
      me->was_ready_ = false;
      me->schedule_retry();
    }
    if (st == PA_CONTEXT_READY) {
      if (me->connected_before_) log::info(kLogTarget, "[microphone] sound server back");
      me->connected_before_ = me->was_ready_ = true;
      me->retry_delay_ = kFirstRetryDelay;
      if (auto* op = pa_context_subscribe(
              c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
              nullptr, nullptr))
        pa_operation_unref(op);
      me->refresh_sources(c);
      me->refresh_server(c);
    }
  }
  static void on_event(pa_context* c, pa_subscription_event_type_t t, uint32_t, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      me->refresh_sources(c);
      me->refresh_server(c);  // a removed default source moves the default
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      me->refresh_server(c);
    }
  }
  static void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    {
      std::lock_guard g(me->mu_);
      if (eol) {
        if (eol > 0) me->sources_ = std::move(me->pending_);
        me->pending_.clear();
        me->have_sources_ = true;
      } else if (info) {
        me->pending_.push_back({info->name ? info->name : "", info->description ? info->description : "",
                                info->monitor_of_sink != PA_INVALID_INDEX});
      }
    }
    if (eol) me->cv_.notify_all();
  }
  static void on_server(pa_context*, const pa_server_info* info, void* self) {
    auto* me = static_cast<PulseMicrophone*>(self);
    std::vector<std::function<void()>> notify;
    {
      std::lock_guard g(me->mu_);
      const std::string now = info && info->default_source_name ? info->default_source_name : "";
      const bool changed = me->have_server_ && now != me->default_source_;
      me->default_source_ = now;
      me->have_server_ = true;
      if (changed)
        for (const auto& [id, fn] : me->watchers_) notify.push_back(fn);
    }
    me->cv_.notify_all();
    for (auto& fn : notify) fn();
  }

  static constexpr std::chrono::milliseconds kFirstRetryDelay{250};
  static constexpr std::chrono::milliseconds kMaxRetryDelay{8000};

  friend class PulseWatch;
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;                                 // under the loop lock
  pa_time_event* retry_ = nullptr;                            // under the loop lock
  std::chrono::milliseconds retry_delay_ = kFirstRetryDelay;  // under the loop lock
  bool was_ready_ = false, connected_before_ = false;         // under the loop lock: for the log lines
  std::mutex mu_;
  std::condition_variable cv_;
  pa_context_state_t ctx_state_ = PA_CONTEXT_UNCONNECTED;
  std::string ctx_error_;
  bool have_sources_ = false, have_server_ = false;
  std::vector<SourceRow> sources_, pending_;
  std::string default_source_;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t next_watch_ = 1;
};

class PulseWatch final : public InputWatch {
 public:
  PulseWatch(PulseMicrophone* owner, std::uint64_t id) : owner_(owner), id_(id) {}
  ~PulseWatch() override { owner_->remove_watch(id_); }

 private:
  PulseMicrophone* owner_;
  std::uint64_t id_;
};

Res<std::unique_ptr<InputWatch>> PulseMicrophone::watch_default_input(std::function<void()> changed) {
  std::lock_guard g(mu_);
  const std::uint64_t id = next_watch_++;
  watchers_.emplace(id, std::move(changed));
  return std::unique_ptr<InputWatch>(std::make_unique<PulseWatch>(this, id));
}

Res<void> PulseStream::connect(pa_context* ctx, const std::string& source, Clock::time_point deadline) {
  {
    LoopLock lk(ml_);
    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, spec_.rate, 1};
    stream_ = pa_stream_new(ctx, "microphone", &ss, nullptr);
    if (!stream_) return unexpected(Error(pa_strerror(pa_context_errno(ctx))));
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    // About 50 ms per fragment: short enough for the level meter, long enough to stay cheap.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(spec_.rate / 20 * sizeof(float));
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      std::string why = pa_strerror(pa_context_errno(ctx));
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_unref(stream_);
      stream_ = nullptr;
      return unexpected(Error(std::move(why)));
    }
  }
  std::unique_lock g(mu_);
  const bool settled = cv_.wait_until(g, deadline, [&] {
    return state_ == PA_STREAM_READY || state_ == PA_STREAM_FAILED || state_ == PA_STREAM_TERMINATED;
  });
  const std::string why = !settled ? "timed out" : error_.empty() ? "stream ended" : error_;
  const bool ready = settled && state_ == PA_STREAM_READY;
  g.unlock();
  if (ready) return {};
  close();
  return unexpected(Error(why));
}

}  // namespace

std::unique_ptr<Microphone> pulse_microphone() { return std::make_unique<PulseMicrophone>(); }

}  // namespace app_lib::platform
