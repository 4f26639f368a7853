#pragma once
// Child processes: started from an argument list (never through a shell), owned by one object
// that kills and reaps the child when it goes, bounded in time and in collected output.
//
//   auto launcher = platform::posix_process_launcher();
//   auto out = launcher->run({{"/usr/bin/tool", image.string()}, std::chrono::seconds(30)});
//   if (!out) ...                 // could not start: ProcessError::Spawn
//   else if (out->timed_out) ...  // killed at the limit; out->out holds what came before
//
// A child that stays and is talked to (a request written, its answer read, and again):
//   auto child = launcher->start_serving({{"/usr/bin/tool", "--serve"}});
//   (*child)->write(request, deadline);  then  (*child)->read(max, deadline) until the answer is whole
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/result.h"

namespace app_lib::platform {

enum class ProcessError {
  Spawn,         // the program could not be started
  Io,            // reading its output or waiting for it failed; a serving child no longer reads
  TimedOut,      // a serving child did not read or answer before the deadline
  OutputCapped,  // a serving child wrote more than the cap (see ServingChild)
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

// A started child that stays: what is written goes to its standard input, its standard output is
// read as it comes. Its standard error is drained meanwhile and only its last bytes are kept.
// The output cap of its `ProcessSpec` bounds, per request (from one write to the next), the
// standard error written and the standard output not yet read. Its time limit is not used:
// every call carries its own deadline. It dies with the thread that started it and is killed
// and reaped when this owner is destroyed.
class ServingChild {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  virtual ~ServingChild() = default;
  virtual int pid() const = 0;
  // Writes all of `bytes`: TimedOut past the deadline, Io when the child no longer reads (it
  // closed its input or exited), OutputCapped when it wrote past the cap meanwhile.
  virtual Result<void, Error> write(std::string_view bytes, Deadline deadline) = 0;
  // Standard output not read yet, at most `max` bytes, waiting for at least one; empty once the
  // output has ended. TimedOut past the deadline, OutputCapped past the cap.
  virtual Result<std::string, Error> read(size_t max, Deadline deadline) = 0;
  // False once the child has exited (it is reaped then).
  virtual bool running() = 0;
  // Its exit code once it has exited by itself; -1 while it runs or when a signal ended it.
  virtual int exit_status() const = 0;
  // The last bytes (up to 4 KB) it wrote to standard error.
  virtual std::string error_tail() const = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual Result<std::unique_ptr<ChildProcess>, Error> spawn(const ProcessSpec& spec) = 0;
  // Starts a child with a pipe to its standard input, to talk to it.
  virtual Result<std::unique_ptr<ServingChild>, Error> start_serving(const ProcessSpec& spec) = 0;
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
