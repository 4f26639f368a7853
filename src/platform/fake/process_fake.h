#pragma once
// Child processes for tests: programs are functions registered by path; nothing is started.
// Time limit, output cap and cancellation follow the same rules as the real launcher.
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/process.h"

namespace app_lib::platform {

// What a fake program does when run.
struct FakeRun {
  int exit_status = 0;
  std::string out, err;
  bool hang = false;  // never exits: the run ends at the time limit (or on cancellation)
};

// What a fake serving program does with its input: it is handed everything written and not yet
// handled, removes what it handled, and answers with output; an exit status ends it.
struct FakeReply {
  std::string out, err;
  std::optional<int> exit_status;
};

class FakeProcessLauncher final : public ProcessLauncher {
 public:
  using Program = std::function<FakeRun(const std::vector<std::string>& argv)>;
  using Server = std::function<FakeReply(std::string& input)>;
  // A path with no program fails to start, as a missing file would.
  void add_program(std::string path, Program program);
  void add_server(std::string path, Server server);
  Result<std::unique_ptr<ChildProcess>, Error> spawn(const ProcessSpec& spec) override;
  Result<std::unique_ptr<ServingChild>, Error> start_serving(const ProcessSpec& spec) override;
  // Every argument list started so far.
  std::vector<std::vector<std::string>> started() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Program> programs_;
  std::map<std::string, Server> servers_;
  std::vector<std::vector<std::string>> started_;
  int next_pid_ = 100000;
};

}  // namespace app_lib::platform
