#pragma once
// The command dispatcher: one registry of the application's commands, and the handler the page
// bridge calls with each page call.
//
//   CommandRegistry reg;
//   reg.add({"set_interval", Runs::Async, kReceivesState}, set_interval_body,
//           param<std::uint64_t>("seconds"));
//   InvokeHandler handler(reg, state, app, runtime);
//   bridge.set_call_handler(std::ref(handler));
//
// A body is a plain function `Result<R, Error>(const CommandContext&, A...)`; its parameters are
// decoded from the call's argument object in declaration order, the first failure rejecting the
// call with "invalid args `key` for command `name`: reason". Synchronous commands run inside the
// handler; the others run as tasks on the runtime's task pool. The reply is the result as compact
// JSON (null for none); an error is its text as a JSON string, or a CommandError object for the
// commands registered with ErrorForm::CommandError. Every call is settled exactly once, a body
// that throws included.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_context.h"
#include "app/ipc_args.h"
#include "base/error.h"
#include "base/result.h"
#include "base/runtime.h"
#include "json/json.h"
#include "platform/page_bridge.h"

namespace app_lib {

namespace ipc {

enum class Runs { Sync, Async, Stream };
enum class ErrorForm { Text, CommandError };
inline constexpr unsigned kReceivesNothing = 0;
inline constexpr unsigned kReceivesState = 1;
inline constexpr unsigned kReceivesApp = 2;

struct CommandSpec {
  std::string_view name;
  Runs runs = Runs::Async;
  unsigned receives = kReceivesNothing;
  ErrorForm errors = ErrorForm::Text;
};

struct ArgSpec {
  std::string key;
  std::string type;  // the command table's type text
};

// The arguments of one call as the decoder sees them.
struct CallInput {
  std::string_view command;
  const json::Value* payload = nullptr;  // the argument value; null for a raw byte body
  std::string payload_error;             // set when the payload was not valid JSON
  std::shared_ptr<platform::CallResponder> responder;
};

// How a call ends: a JSON value to resolve or reject with.
struct Outcome {
  bool ok = false;
  std::string json;
};

// A reply that is already compact JSON text, sent as it is (the module bodies answer so; parsing it
// again would reorder the members).
struct JsonText {
  std::string text;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
Result<T, std::string> decode_param(std::string_view key, const CallInput& in) {
  if (!in.payload) {
    if (!in.payload_error.empty()) return unexpected(invalid_args(key, in.command, in.payload_error));
    return unexpected(invalid_args(
        key, in.command,
        "command " + std::string(in.command) + " expected a value for key " + std::string(key) +
            " but the IPC call used a bytes payload"));
  }
  const json::Value* member = nullptr;
  if (in.payload->is_object()) member = in.payload->get_object().find(key);
  if (!member) {
    if constexpr (ArgKind<T>::optional) {
      return T{};
    } else {
      return unexpected(invalid_args(key, in.command,
                                     "command " + std::string(in.command) + " missing required key " +
                                         std::string(key)));
    }
  }
  auto r = ArgKind<T>::read(*member, in.responder);
  if (!r) return unexpected(invalid_args(key, in.command, r.error()));
  return std::move(*r);
}

Outcome encode_error(ErrorForm form, const Error& error);

template <class R>
Outcome encode_result(ErrorForm form, Result<R, Error>&& r) {
  if (!r) return encode_error(form, r.error());
  if constexpr (std::is_void_v<R>)
    return {true, "null"};
  else if constexpr (std::is_same_v<R, JsonText>)
    return {true, std::move(r->text)};
  else
    return {true, json::to_text(*r)};
}

}  // namespace ipc

class CommandRegistry {
 public:
  struct Entry {
    std::string name;
    ipc::Runs runs = ipc::Runs::Async;
    unsigned receives = ipc::kReceivesNothing;
    ipc::ErrorForm errors = ipc::ErrorForm::Text;
    std::vector<ipc::ArgSpec> args;
    std::function<ipc::Outcome(const CommandContext&, const ipc::CallInput&)> run;
  };

  // Registers a command; throws on a second registration of a name.
  template <class F, class... A>
  void add(ipc::CommandSpec spec, F body, ipc::Param<A>... params) {
    Entry e;
    e.name = std::string(spec.name);
    e.runs = spec.runs;
    e.receives = spec.receives;
    e.errors = spec.errors;
    (e.args.push_back(ipc::ArgSpec{std::string(params.key), ipc::ArgKind<A>::type_text()}), ...);
    std::vector<std::string_view> keys{params.key...};
    const ipc::ErrorForm form = spec.errors;
    e.run = [body = std::move(body), keys, form](const CommandContext& ctx,
                                                 const ipc::CallInput& in) -> ipc::Outcome {
      return run_body<F, A...>(body, keys, form, ctx, in, std::index_sequence_for<A...>{});
    };
    insert(std::move(e));
  }

  // Exact, byte-for-byte lookup; allocates nothing.
  const Entry* find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  template <class F, class... A, std::size_t... I>
  static ipc::Outcome run_body(const F& body, const std::vector<std::string_view>& keys, ipc::ErrorForm form,
                               const CommandContext& ctx, const ipc::CallInput& in, std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> vals;
    std::string failure;
    auto one = [&](auto& slot, std::string_view key) {
      using T = typename std::decay_t<decltype(slot)>::value_type;
      auto r = ipc::decode_param<T>(key, in);
      if (!r) {
        failure = std::move(r.error());
        return false;
      }
      slot.emplace(std::move(*r));
      return true;
    };
    bool ok = true;
    ((ok = ok && one(std::get<I>(vals), keys[I])), ...);
    (void)one;
    if (!ok) return {false, json::to_text(failure)};
    return ipc::encode_result(form, body(ctx, std::move(*std::get<I>(vals))...));
  }

  void insert(Entry e);

  std::vector<Entry> entries_;          // registration order
  std::vector<std::size_t> by_name_;    // indexes sorted by name
};

// The dispatcher the page bridge calls. Holds no state of its own besides its references.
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
