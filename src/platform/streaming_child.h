#pragma once
// A child process whose standard output and error are read while it runs (a capture helper).
// Standard input is /dev/null; it dies with the thread that started it (PR_SET_PDEATHSIG) and is
// killed and reaped by its owner.
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"

namespace app_lib::platform {

class StreamingChild {
 public:
  virtual ~StreamingChild() = default;
  virtual int pid() const = 0;
  // The read ends of its standard output and error; each can be taken once (then invalid).
  virtual file_io::UniqueFd take_stdout() = 0;
  virtual file_io::UniqueFd take_stderr() = 0;
  // Sends the kill signal and reaps it; errors are ignored. Also done when the owner goes.
  virtual void kill_and_reap() = 0;
  // Waits, without a time limit, until it exits and reaps it: its exit status, 128 + the signal
  // that ended it, or -1 when it was reaped already or the wait failed.
  virtual int wait() = 0;
};

// argv[0] is the program's path (no PATH search, no shell). The error is the operating system's
// text of a failed fork or exec.
Res<std::unique_ptr<StreamingChild>> start_streaming_child(const std::vector<std::string>& argv);

}  // namespace app_lib::platform
