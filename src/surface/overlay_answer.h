#pragma once
// The quick-ask overlay's answer: one chat request about the text on the screen, through the
// backend's proxy or the user's own endpoint, streamed to the page as it arrives.
//
//   auto r = overlay::stream_overlay_answer([&](const json::Value& m) { channel.send(m); },
//                                           question, ocr_text, ctx);
//   // the page got {"text":…,"type":"chunk"}… then {"type":"done"}; or r.error() is the reply
//
// It blocks its caller (run it on a task); ctx.net.cancel stops the request in flight.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "analytics/llm/chat_stream.h"
#include "base/result.h"
#include "json/json.h"

namespace app_lib::overlay {

inline constexpr std::string_view kSystemPrompt =
    "You are a helpful assistant. The user shares text extracted from their screen via OCR. Answer their question "
    "based on the screen content. Be concise and practical.";
inline constexpr std::chrono::milliseconds kConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kAnswerTimeout{120'000};

// The system message: the prompt, with the profile block when the profile text is not empty.
std::string system_message(std::string_view profile_text);
// The user message: the question, with the on-screen text block when there is any.
std::string user_message(std::string_view question, std::string_view ocr_text);

// Reads a chat-completions event stream fed in network chunks of any size, cut into lines as the
// other streamed chat calls are (chat_stream::LineSplitter), so a character split between two
// chunks arrives whole.
class AnswerStreamReader {
 public:
  using OnText = std::function<void(std::string text)>;
  // Calls `on_text` for each non-empty content delta of the complete lines; true once the
  // terminator line was read (feed nothing more after that). A line past the splitter's bound is
  // an error.
  Result<bool, std::string> feed(std::string_view bytes, const OnText& on_text);
  // Whether any "data: " line was seen (the reply really was an event stream).
  bool saw_events() const { return saw_events_; }

 private:
  analytics::llm::chat_stream::LineSplitter lines_;
  bool saw_events_ = false;
};

// One message to the page: {"text":…,"type":"chunk"} or {"type":"done"}. Delivery failures are
// the sender's to ignore.
using AnswerSink = std::function<void(const json::Value& message)>;
json::Value chunk_message(std::string text);
json::Value done_message();

// Asks and streams. The error is the plain text the command replies with.
Result<void, std::string> stream_overlay_answer(const AnswerSink& send, std::string_view question,
                                                std::string_view ocr_text, const auth::Context& ctx = {});

}  // namespace app_lib::overlay
