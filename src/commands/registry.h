#pragma once
// The command registry: every command of the application with its facts and its body, found by
// name. Each wing registers its own commands in one row each, the facts read from the generated
// `commands/command_facts.h` (src/app/command_table.json):
//
//   Res<JsonText> set_interval(const CommandContext& c, std::uint64_t seconds);
//   void add_capture_commands(CommandRegistry& reg) {
//     reg.add<cmd::set_interval>(set_interval);
//   }
//
// A body is a function `Res<R>(const CommandContext&, A...)`. Its parameters must match the
// table's argument types, in order (checked when compiling); they are decoded from the call's
// argument object, the first failure rejecting the call with "invalid args `key` for command
// `name`: reason". The reply is the result as compact JSON (null for none, a `JsonText` as it is);
// an error is its text as a JSON string, or a CommandError object for the commands whose table
// row says "command_error". A body that finds the context member it needs empty (`need`) answers
// "not available yet: <name>".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "commands/command_context.h"
#include "commands/command_spec.h"
#include "commands/ipc_args.h"
#include "json/json.h"
#include "json/json_shape.h"
#include "platform/page_bridge.h"

namespace app_lib {

namespace ipc {

// A command's facts written by hand (tests of the dispatcher register their own commands so).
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

// A module's JSON text answer as a reply. A failure answers its outermost message alone: the
// modules' errors are their reply text, the causes below it are for the log.
Res<JsonText> json_reply(Res<std::string> r);

// A module's typed answer as a reply, failing as json_reply does.
template <class T>
Res<T> module_reply(Res<T> r) {
  if (!r) return unexpected(Error(r.error().message()));
  return r;
}

// Thrown by `need` when the context lacks what a body needs; the call answers "not available yet".
struct NotWired {};

template <class T>
T& need(T* p) {
  if (!p) throw NotWired{};
  return *p;
}
template <class F>
const std::function<F>& need(const std::function<F>& f) {
  if (!f) throw NotWired{};
  return f;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string not_available(std::string_view command);

template <class T>
Result<T, std::string> decode_param(std::string_view key, const CallInput& in) {
  if (!in.payload) {
    if (!in.payload_error.empty()) return unexpected(invalid_args(key, in.command, in.payload_error));
    return unexpected(invalid_args(key, in.command,
                                   "command " + std::string(in.command) + " expected a value for key " +
                                       std::string(key) + " but the IPC call used a bytes payload"));
  }
  const json::Value* member = nullptr;
  if (in.payload->is_object()) member = in.payload->get_object().find(key);
  if (!member) {
    if constexpr (ArgKind<T>::optional) {
      return T{};
    } else {
      return unexpected(invalid_args(
          key, in.command, "command " + std::string(in.command) + " missing required key " + std::string(key)));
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

// The parameters a body declares after its context.
template <class F>
struct BodyTraits : BodyTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct BodyTraits<R (*)(const CommandContext&, A...)> {
  using Params = std::tuple<std::decay_t<A>...>;
  using Reply = typename R::value_type;  // a body answers Res<Reply>
};
template <class R, class... A>
struct BodyTraits<R(const CommandContext&, A...)> : BodyTraits<R (*)(const CommandContext&, A...)> {};
template <class C, class R, class... A>
struct BodyTraits<R (C::*)(const CommandContext&, A...) const> : BodyTraits<R (*)(const CommandContext&, A...)> {};

// Whether the parameter types read as the table's argument types, in order.
template <const CommandFacts& F, class... A>
constexpr bool params_match() {
  if (sizeof...(A) != F.args.size()) return false;
  std::size_t i = 0;
  bool ok = true;
  ((ok = ok && ArgKind<A>::type_text() == F.args[i++].type), ...);
  return ok;
}

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T, class A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;

// The pages' type of an answer as the table's reply column writes it ("GoalItem[]", "UserInfo |
// null"); empty where the C++ type does not say (a JsonText, a value of a hand-written codec).
template <class R>
constexpr TypeText reply_text() {
  if constexpr (std::is_void_v<R>) {
    return "null";
  } else if constexpr (std::is_same_v<R, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<R, std::string>) {
    return "string";
  } else if constexpr (std::is_arithmetic_v<R>) {
    return "number";
  } else if constexpr (kIsOptional<R>) {
    const TypeText t = reply_text<typename R::value_type>();
    return t.view().empty() ? t : t + " | null";
  } else if constexpr (kIsVector<R>) {
    const TypeText t = reply_text<typename R::value_type>();
    if (t.view().empty()) return t;
    return t.view().find(' ') == std::string_view::npos ? t + "[]" : "(" + t + ")[]";
  } else if constexpr (json::TableRecord<R>) {
    return json_record(static_cast<R*>(nullptr)).name;
  } else if constexpr (json::TableEnum<R>) {
    return json_enum(static_cast<R*>(nullptr)).name;
  } else if constexpr (requires { RecordTypeName<R>::value; }) {
    return RecordTypeName<R>::value;
  } else {
    return "";
  }
}

// Whether a body answering R answers what the table's reply column says, where R tells.
template <const CommandFacts& F, class R>
constexpr bool reply_matches() {
  const TypeText t = reply_text<R>();
  return t.view().empty() || t == F.reply;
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
    std::size_t row = kNoRow;  // position in the command table
    std::function<ipc::Outcome(const CommandContext&, const ipc::CallInput&)> run;
    // The JSON form of the answer and of each argument as their codecs write them (a JsonText
    // answer has none): what the pages' records are checked against.
    json::Value (*reply_shape)(json::Shapes&) = nullptr;
    std::vector<json::Value (*)(json::Shapes&)> arg_shapes;
  };
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

  // Registers the table's command `F` with its body; throws on a second registration of a name.
  template <const ipc::CommandFacts& F, class Body>
  void add(Body body) {
    using Reply = typename ipc::BodyTraits<Body>::Reply;
    static_assert(ipc::reply_matches<F, Reply>(), "the body's answer differs from the command table's reply type");
    add_row<F>(std::move(body), std::type_identity<typename ipc::BodyTraits<Body>::Params>{});
  }

  // Registers a command whose facts are written here (commands outside the table, in tests).
  template <class F, class... A>
  void add(ipc::CommandSpec spec, F body, ipc::Param<A>... params) {
    Entry e;
    e.name = std::string(spec.name);
    e.runs = spec.runs;
    e.receives = spec.receives;
    e.errors = spec.errors;
    (e.args.push_back(ipc::ArgSpec{std::string(params.key), ipc::ArgKind<A>::type_text()}), ...);
    e.run = runner<F, A...>(std::move(body), {params.key...}, spec.errors);
    insert(std::move(e));
  }

  // Exact, byte-for-byte lookup; allocates nothing.
  const Entry* find(std::string_view name) const;
  // Table commands in table order, then the others in registration order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  template <const ipc::CommandFacts& F, class Body, class... A>
  void add_row(Body body, std::type_identity<std::tuple<A...>>) {
    static_assert(ipc::params_match<F, A...>(),
                  "the body's parameters differ from the command table's arguments (count, order or types)");
    Entry e;
    e.name = std::string(F.name);
    e.runs = F.runs;
    e.receives = F.receives;
    e.errors = F.errors;
    e.row = F.row;
    std::vector<std::string_view> keys;
    for (const auto& a : F.args) {
      e.args.push_back(ipc::ArgSpec{std::string(a.key), std::string(a.type)});
      keys.push_back(a.key);
    }
    e.run = runner<Body, A...>(std::move(body), std::move(keys), F.errors);
    using Reply = typename ipc::BodyTraits<Body>::Reply;
    if constexpr (!std::is_same_v<Reply, ipc::JsonText>) e.reply_shape = &json::shape_of<Reply>;
    (e.arg_shapes.push_back(&json::shape_of<A>), ...);
    insert(std::move(e));
  }

  template <class F, class... A>
  static std::function<ipc::Outcome(const CommandContext&, const ipc::CallInput&)> runner(
      F body, std::vector<std::string_view> keys, ipc::ErrorForm form) {
    return [body = std::move(body), keys = std::move(keys), form](const CommandContext& ctx,
                                                                  const ipc::CallInput& in) -> ipc::Outcome {
      return run_body<F, A...>(body, keys, form, ctx, in, std::index_sequence_for<A...>{});
    };
  }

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
    try {
      return ipc::encode_result(form, body(ctx, std::move(*std::get<I>(vals))...));
    } catch (const ipc::NotWired&) {
      return ipc::encode_error(form, Error(ipc::not_available(ctx.command)));
    }
  }

  void insert(Entry e);

  std::vector<Entry> entries_;        // by table row, then registration order
  std::vector<std::size_t> by_name_;  // indexes sorted by name
};

}  // namespace app_lib
