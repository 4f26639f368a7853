#pragma once
// What the rest of the app sends the transcriber pipeline (transcriber/pipeline.h), and the
// sending end it keeps.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.h"

namespace app_lib::runtime {
class Runtime;
}

namespace app_lib::transcriber::pipeline {

inline constexpr std::size_t kCommandCapacity = 16;

struct Start {};
struct Pause {};
struct SetLanguage {
  std::string language;
};
struct SetMicEnabled {
  bool on = true;
};
struct SetSystemEnabled {
  bool on = false;
};
struct SetInputDevice {
  std::optional<std::string> name;
};
using PipelineCommand = std::variant<Start, Pause, SetLanguage, SetMicEnabled, SetSystemEnabled, SetInputDevice>;

// The sending end held by the app, and the runtime the pipeline runs on (whose tasks relay the
// app's commands to it). A send waits while 16 commands are queued; after the pipeline ended it
// fails with Closed.
class TranscriberPipeline {
 public:
  TranscriberPipeline(runtime::Sender<PipelineCommand> tx, runtime::Runtime& rt) : tx_(std::move(tx)), rt_(&rt) {}
  Result<void, runtime::ChannelError> send(PipelineCommand c, const CancellationToken& token) const {
    return tx_.send(std::move(c), token);
  }
  runtime::Runtime& rt() const { return *rt_; }

 private:
  runtime::Sender<PipelineCommand> tx_;
  runtime::Runtime* rt_;
};

}  // namespace app_lib::transcriber::pipeline
