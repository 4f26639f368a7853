#include "app/invoke_handler.h"

#include <optional>
#include <string>
#include <utility>

#include "base/logging.h"
#include "commands/command_error.h"
#include "json/json.h"

namespace app_lib {

namespace {

// Settles a call once. A call dropped unanswered (a task abandoned at shutdown) is rejected, so
// no page promise stays pending.
class Settle {
 public:
  Settle(std::string command, std::shared_ptr<platform::CallResponder> responder)
      : command_(std::move(command)), responder_(std::move(responder)) {}
  Settle(Settle&& o) noexcept : command_(std::move(o.command_)), responder_(std::move(o.responder_)), done_(o.done_) {
    o.done_ = true;
  }
  Settle& operator=(Settle&&) = delete;
  ~Settle() {
    if (!done_ && responder_)
      responder_->reject(command_error::serialize_message_error("command `" + command_ + "` ended without an answer"));
  }
  void answer(ipc::Outcome o) {
    if (done_) return;
    done_ = true;
    if (o.ok)
      responder_->resolve(std::move(o.json));
    else
      responder_->reject(std::move(o.json));
  }

 private:
  std::string command_;
  std::shared_ptr<platform::CallResponder> responder_;
  bool done_ = false;
};

struct ParsedPayload {
  std::optional<json::Value> value;
  std::string error;
};

ParsedPayload parse_payload(const platform::PageCall& call) {
  ParsedPayload p;
  if (!call.payload_json) return p;
  auto v = json::parse_value(*call.payload_json);
  if (v)
    p.value = std::move(*v);
  else
    p.error = v.error().text();
  return p;
}

ipc::Outcome run_entry(const CommandRegistry::Entry& entry, const CommandContext& ctx, const platform::PageCall& call,
                       const std::shared_ptr<platform::CallResponder>& responder) {
  ipc::CallInput in;
  in.command = entry.name;
  in.responder = responder;
  ParsedPayload parsed;
  if (!entry.args.empty()) {  // a command without JSON arguments never reads the payload
    parsed = parse_payload(call);
    in.payload = parsed.value ? &*parsed.value : nullptr;
    in.payload_error = parsed.error;
  }
  return entry.run(ctx, in);
}

ipc::Outcome panic_outcome(std::exception_ptr e) {
  return {false, command_error::serialize_message_error(runtime::panic_message(e))};
}

}  // namespace

InvokeHandler::InvokeHandler(const CommandRegistry& registry, const SharedState& state, const CommandApp& app,
                             runtime::Runtime& rt)
    : registry_(registry), state_(state), app_(app), runtime_(rt) {}

bool InvokeHandler::operator()(platform::PageCall call, std::shared_ptr<platform::CallResponder> responder) const {
  const CommandRegistry::Entry* entry = registry_.find(call.command);
  if (!entry) return false;
  if (entry->runs == ipc::Runs::Sync) {
    Settle settle(entry->name, responder);
    CommandContext ctx{entry->name, state_, app_};
    try {
      settle.answer(run_entry(*entry, ctx, call, responder));
    } catch (...) {
      log::error("app_lib::invoke_handler", "[ipc] command '{}' failed: {}", entry->name,
                 runtime::panic_message(std::current_exception()));
      settle.answer(panic_outcome(std::current_exception()));
    }
    return true;
  }
  Settle settle(entry->name, responder);
  runtime_.spawn(
      [entry, call = std::move(call), responder = std::move(responder), settle = std::move(settle), state = &state_,
       app = &app_]() mutable {
        CommandContext ctx{entry->name, *state, *app};
        try {
          settle.answer(run_entry(*entry, ctx, call, responder));
        } catch (...) {
          settle.answer(panic_outcome(std::current_exception()));
          throw;  // reported by the runtime at the task boundary
        }
      },
      runtime::TaskOptions{.name = entry->name});
  return true;
}

}  // namespace app_lib
