#pragma once
// A model download's test surroundings: the model host as the user configures it, and the
// progress events the download sends, recorded with their parsed payload.
//
//   configure_model_host(backend.url() + "/models", "m.tgz", sha256_hex(tgz));
//   ProgressEvents<ArchiveProgress> progress;   deps.emit = progress.sink();
//   EXPECT_EQ(progress.of(Phase::Ready).size(), 1u);
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "settings/settings_file.h"

namespace test_support {

// Sets the model host to `base`, knowing only `archive`, with `digest`; other settings stay.
inline void configure_model_host(const std::string& base, const std::string& archive, const std::string& digest) {
  ASSERT_TRUE(app_lib::storage::update_settings([&](app_lib::AppSettings& s) {
    s.model_host = app_lib::ModelHostSettings{base, {{archive, digest}}, {}};
  }));
}

// Every event sent through sink(), its payload parsed as `Progress` (a payload that does not
// parse fails the test). Safe to feed from the download's threads.
template <class Progress>
class ProgressEvents {
 public:
  struct Event {
    std::string name;
    Progress p;
    std::string text;
  };

  std::function<void(std::string_view, const std::string&)> sink() {
    return [this](std::string_view event, const std::string& payload) {
      auto p = app_lib::json::from_text<Progress>(payload);
      ASSERT_TRUE(p) << payload;
      std::lock_guard l(mu_);
      seen_.push_back({std::string(event), *p, payload});
    };
  }
  std::vector<Event> all() const {
    std::lock_guard l(mu_);
    return seen_;
  }
  template <class Phase>
  std::vector<Event> of(Phase which) const {
    std::vector<Event> out;
    for (auto& e : all())
      if (e.p.phase == which) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard l(mu_);
    seen_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> seen_;
};

}  // namespace test_support
