#include "app/invoke_handler.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <stdexcept>

#include "base/logging.h"
#include "commands/command_error.h"

namespace app_lib {

namespace ipc {

struct ChannelSender::State {
  std::uint64_t id = 0;
  std::shared_ptr<platform::CallResponder> responder;
  std::mutex mu;  // numbering and hand-over in one step, so indexes follow send order
  std::uint64_t next = 0;
};

ChannelSender::ChannelSender(std::uint64_t id, std::shared_ptr<platform::CallResponder> responder)
    : st_(std::make_shared<State>()) {
  st_->id = id;
  st_->responder = std::move(responder);
}

std::uint64_t ChannelSender::id() const { return st_ ? st_->id : 0; }

bool ChannelSender::send_text(std::string json) const {
  if (!st_ || !st_->responder) return false;
  std::lock_guard lk(st_->mu);
  st_->responder->channel_message(st_->id, st_->next++, std::move(json));
  return true;
}

std::optional<std::uint64_t> parse_channel_ref(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

Outcome encode_error(ErrorForm form, const Error& error) {
  if (form == ErrorForm::CommandError)
    return {false, command_error::serialize_command_error(command_error::CommandError::from_error(error))};
  return {false, command_error::serialize_message_error(error.to_string())};
}

}  // namespace ipc

void CommandRegistry::insert(Entry e) {
  auto less = [&](std::size_t i, std::string_view n) { return entries_[i].name < n; };
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), std::string_view(e.name), less);
  if (it != by_name_.end() && entries_[*it].name == e.name)
    throw std::logic_error("command registered twice: " + e.name);
  entries_.push_back(std::move(e));
  by_name_.insert(it, entries_.size() - 1);
}

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto less = [&](std::size_t i, std::string_view n) { return std::string_view(entries_[i].name) < n; };
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name, less);
  if (it == by_name_.end() || entries_[*it].name != name) return nullptr;
  return &entries_[*it];
}

namespace {

// Settles a call once. A call dropped unanswered (a task abandoned at shutdown) is rejected, so
// no page promise stays pending.
class Settle {
 public:
  Settle(std::string command, std::shared_ptr<platform::CallResponder> responder)
      : command_(std::move(command)), responder_(std::move(responder)) {}
  Settle(Settle&& o) noexcept
      : command_(std::move(o.command_)), responder_(std::move(o.responder_)), done_(o.done_) {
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

ipc::Outcome run_entry(const CommandRegistry::Entry& entry, const CommandContext& ctx,
                       const platform::PageCall& call, const std::shared_ptr<platform::CallResponder>& responder) {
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
