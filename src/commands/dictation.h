#pragma once
// `start_voice_input`: one run of the dictation tool, its output lines forwarded to the page as
// channel messages. The reader takes the tool's command line, so tests run stand-in scripts.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "commands/command_context.h"
#include "commands/ipc_args.h"

namespace app_lib::dictation {

inline constexpr std::size_t kMaxStderr = 64 * 1024;  // the tool's standard error kept: its tail
inline constexpr std::size_t kMaxLine = 1024 * 1024;

// {"type":"ready"}, {"text":…,"type":"partial"}, {"text":…,"type":"final"}
std::string ready_message();
std::string text_message(std::string_view type, std::string_view text);

// Runs the tool to its end. Null after FINAL, or when it ended without FINAL and exit status 0.
// Errors: "Failed to start speechtool: {}", the text of an "ERROR:" line on its output, the read
// error's text, and after an exit without FINAL and with another status the text of the last
// "ERROR:" line on its standard error, or "speechtool exited with status {}". The tool is always
// reaped; it is killed on an error line, a read error or the token's cancellation.
Res<void> run_tool(const std::vector<std::string>& argv, const std::function<void(std::string json)>& send,
                   const CancellationToken& cancel);

}  // namespace app_lib::dictation

namespace app_lib {

// The command: the whisper model first (fetched on first use), then the tool with the model, the
// voice-activity model and the live transcriber's language.
Res<void> start_voice_input(const CommandContext& c, ipc::ChannelSender channel);

}  // namespace app_lib
