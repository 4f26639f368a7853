#pragma once
// Child processes: started from an argument list (never through a shell), owned by one object
// that kills and reaps the child when it goes, bounded in time and in collected output.
//
//   auto launcher = platform::posix_process_launcher();
//   auto out = launcher->run({{"/usr/bin/tool", image.string()}, std::chrono::seconds(30)});
//   if (!out) ...                 // could not start: ProcessError::Spawn
//   else if (out->timed_out) ...  // killed at the limit; out->out holds what came before
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/result.h"

namespace app_lib::platform {

enum class ProcessError {
  Spawn,  // the program could not be started
  Io,     // reading its output or waiting for it failed
};

inline constexpr size_t kProcessOutputCap = size_t(16) << 20;

struct ProcessSpec {
  // argv[0] is the program's path: no PATH search, no shell.
  std::vector<std::string> argv;
  // Covers the whole run: reading both outputs and waiting for the exit.
  std::chrono::milliseconds time_limit{30000};
  // Standard output and error together; past it the child is killed.
  size_t output_cap = kProcessOutputCap;
};

struct ProcessOutput {
  int exit_status = -1;  // exit code, or -1 when it died by a signal
  bool timed_out = false;
  bool output_capped = false;
  bool cancelled = false;
  std::string out, err;
  // True only for a child that exited by itself with status 0.
  bool succeeded() const { return exit_status == 0 && !timed_out && !output_capped && !cancelled; }
};

// One started child. Standard input is /dev/null; it dies with the thread that started it
// (PR_SET_PDEATHSIG) and is killed and reaped when this owner is destroyed.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int pid() const = 0;
  // Drains both outputs until the child has exited and closed them, then reaps it. Past the
  // time limit, the output cap, or on `token`, the child is killed first. Call once.
  virtual Result<ProcessOutput, Error> wait(const CancellationToken& token = CancellationToken::none()) = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual Result<std::unique_ptr<ChildProcess>, Error> spawn(const ProcessSpec& spec) = 0;
  // spawn and wait.
  Result<ProcessOutput, Error> run(const ProcessSpec& spec,
                                   const CancellationToken& token = CancellationToken::none()) {
    auto child = spawn(spec);
    if (!child) return unexpected(std::move(child.error()));
    return (*child)->wait(token);
  }
};

// fork/exec with both pipes polled together; the child leads its own process group, which is
// what gets killed.
std::shared_ptr<ProcessLauncher> posix_process_launcher();

}  // namespace app_lib::platform
