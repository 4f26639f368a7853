#pragma once
// File-open dialogs that stay open until the test answers them.
#include <mutex>
#include <utility>
#include <vector>

#include "platform/file_dialog.h"

namespace app_lib::platform::fake {

class FakeFileDialogs final : public FileDialogs {
 public:
  struct Request {
    std::string parent_label;
    OpenFileOptions options;
  };

  void open_files(const std::string& parent_label, OpenFileOptions options, OpenFilesDone done) override {
    std::lock_guard lk(mu_);
    requests_.push_back({parent_label, std::move(options)});
    waiting_.push_back(std::move(done));
  }

  std::vector<Request> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  std::size_t open_count() const {
    std::lock_guard lk(mu_);
    return waiting_.size();
  }
  // Closes the oldest open dialog with `paths` (nothing: cancelled). Call on the UI thread.
  void answer(std::optional<std::vector<std::string>> paths) {
    OpenFilesDone done;
    {
      std::lock_guard lk(mu_);
      if (waiting_.empty()) return;
      done = std::move(waiting_.front());
      waiting_.erase(waiting_.begin());
    }
    done(std::move(paths));
  }

 private:
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::vector<OpenFilesDone> waiting_;
};

}  // namespace app_lib::platform::fake
