#pragma once
// A microphone for tests: named inputs, a default, samples fed by the test to every open stream,
// and a server that can be made to refuse or hang at open.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/microphone.h"

namespace app_lib::platform::fake {

class FakeMicrophone final : public Microphone {
 public:
  FakeMicrophone() : s_(std::make_shared<Shared>()) {}

  // The inputs in server order, and the default among them ("" for none).
  void set_inputs(std::vector<std::string> inputs, std::string default_input) {
    std::lock_guard g(s_->mu);
    s_->inputs = std::move(inputs);
    s_->default_input = std::move(default_input);
  }
  // Makes `name` the default input and tells the watchers.
  void set_default(std::string name) {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard g(s_->mu);
      s_->default_input = std::move(name);
      for (auto& [id, fn] : s_->watchers) fns.push_back(fn);
    }
    for (auto& fn : fns) fn();
  }
  // Opens fail with this text; empty: they succeed.
  void fail_opens(std::string why) {
    std::lock_guard g(s_->mu);
    s_->fail = std::move(why);
  }
  // Opens wait this long for the server (past their time-out they answer "timed out").
  void delay_opens(std::chrono::milliseconds d) {
    std::lock_guard g(s_->mu);
    s_->delay = d;
  }
  // Hands `samples` to every open stream's data callback, on the caller's thread.
  void feed(const std::vector<float>& samples) {
    std::vector<std::shared_ptr<Stream::Cb>> cbs;
    {
      std::lock_guard g(s_->mu);
      for (auto& [id, cb] : s_->streams) cbs.push_back(cb);
    }
    for (auto& cb : cbs) {
      std::lock_guard g(cb->mu);
      if (cb->spec.on_data && !cb->lost) cb->spec.on_data(samples.data(), samples.size());
    }
  }
  // The server went away: every open stream is lost and hears nothing more.
  void lose_streams() {
    std::lock_guard g(s_->mu);
    for (auto& [id, cb] : s_->streams) cb->lost = true;
  }
  std::size_t open_streams() const {
    std::lock_guard g(s_->mu);
    return s_->streams.size();
  }
  // The device names asked for at each open, in order.
  std::vector<std::optional<std::string>> asked() const {
    std::lock_guard g(s_->mu);
    return s_->asked;
  }

  std::vector<std::string> input_devices() override {
    std::lock_guard g(s_->mu);
    auto out = s_->inputs;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  Res<std::unique_ptr<CaptureStream>> open(CaptureSpec spec) override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard g(s_->mu);
      s_->asked.push_back(spec.device);
      delay = s_->delay;
    }
    if (delay.count() > 0) {
      std::this_thread::sleep_for(std::min(delay, spec.open_timeout));
      if (delay >= spec.open_timeout) return unexpected(Error("timed out"));
    }
    std::lock_guard g(s_->mu);
    if (!s_->fail.empty()) return unexpected(Error(s_->fail));
    std::string name;
    if (spec.device && std::find(s_->inputs.begin(), s_->inputs.end(), *spec.device) != s_->inputs.end())
      name = *spec.device;
    else if (!s_->default_input.empty())
      name = s_->default_input;
    else
      return unexpected(Error("no input device available"));
    auto cb = std::make_shared<Stream::Cb>();
    cb->spec = std::move(spec);
    const auto id = s_->next++;
    s_->streams.emplace(id, cb);
    return std::unique_ptr<CaptureStream>(std::make_unique<Stream>(s_, id, cb, std::move(name)));
  }

  Res<std::unique_ptr<InputWatch>> watch_default_input(std::function<void()> changed) override {
    std::lock_guard g(s_->mu);
    const auto id = s_->next++;
    s_->watchers.emplace(id, std::move(changed));
    return std::unique_ptr<InputWatch>(std::make_unique<Watch>(s_, id));
  }

 private:
  struct Shared;
  class Stream final : public CaptureStream {
   public:
    struct Cb {
      std::mutex mu;  // a closing stream waits for a running callback
      CaptureSpec spec;
      std::atomic<bool> lost{false};
    };
    Stream(std::shared_ptr<Shared> s, std::uint64_t id, std::shared_ptr<Cb> cb, std::string name)
        : s_(std::move(s)), id_(id), cb_(std::move(cb)), name_(std::move(name)) {}
    ~Stream() override {
      {
        std::lock_guard g(s_->mu);
        s_->streams.erase(id_);
      }
      std::lock_guard g(cb_->mu);
      cb_->spec.on_data = nullptr;
    }
    const std::string& device_name() const override { return name_; }
    bool lost() const override { return cb_->lost; }

   private:
    std::shared_ptr<Shared> s_;
    std::uint64_t id_;
    std::shared_ptr<Cb> cb_;
    std::string name_;
  };
  class Watch final : public InputWatch {
   public:
    Watch(std::shared_ptr<Shared> s, std::uint64_t id) : s_(std::move(s)), id_(id) {}
    ~Watch() override {
      std::lock_guard g(s_->mu);
      s_->watchers.erase(id_);
    }

   private:
    std::shared_ptr<Shared> s_;
    std::uint64_t id_;
  };
  struct Shared {
    mutable std::mutex mu;
    std::vector<std::string> inputs;
    std::string default_input;
    std::string fail;
    std::chrono::milliseconds delay{0};
    std::vector<std::optional<std::string>> asked;
    std::map<std::uint64_t, std::shared_ptr<Stream::Cb>> streams;
    std::map<std::uint64_t, std::function<void()>> watchers;
    std::uint64_t next = 1;
  };
  std::shared_ptr<Shared> s_;
};

}  // namespace app_lib::platform::fake
