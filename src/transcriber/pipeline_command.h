#pragma once
// What the rest of the app sends the transcriber pipeline (transcriber/pipeline.h), and the
// sending end it keeps.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.h"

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

// The sending end held by the app. Sends wait while 16 commands are queued; a command sent after
// the pipeline ended is lost.
class TranscriberPipeline {
 public:
  explicit TranscriberPipeline(runtime::Sender<PipelineCommand> tx) : tx_(std::move(tx)) {}
  void send(PipelineCommand c) const { (void)tx_.send(std::move(c)); }

 private:
  runtime::Sender<PipelineCommand> tx_;
};

}  // namespace app_lib::transcriber::pipeline
