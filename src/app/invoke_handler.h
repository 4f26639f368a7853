#pragma once
// The handler the page bridge calls with each page call: finds the command in the registry and
// runs it. Synchronous commands run inside the handler; the others run as tasks on the runtime's
// task pool. Every call is settled exactly once, a body that throws included.
//
//   InvokeHandler handler(make_command_registry(), state, app, runtime);
//   bridge.set_call_handler(std::ref(handler));
#include <memory>

#include "base/runtime.h"
#include "commands/command_context.h"
#include "commands/registry.h"
#include "platform/page_bridge.h"

namespace app_lib {

// Holds no state of its own besides its references.
class InvokeHandler {
 public:
  InvokeHandler(const CommandRegistry& registry, const SharedState& state, const CommandApp& app,
                runtime::Runtime& runtime);
  // False for an unknown name (nothing answered); true otherwise, once a synchronous command has
  // answered or an asynchronous one's task has been started.
  bool operator()(platform::PageCall call, std::shared_ptr<platform::CallResponder> responder) const;

 private:
  const CommandRegistry& registry_;
  const SharedState& state_;
  const CommandApp& app_;
  runtime::Runtime& runtime_;
};

}  // namespace app_lib
