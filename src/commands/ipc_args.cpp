#include "commands/ipc_args.h"

#include <charconv>
#include <mutex>

namespace app_lib::ipc {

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

}  // namespace app_lib::ipc
