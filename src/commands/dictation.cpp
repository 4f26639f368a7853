#include "commands/dictation.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/file_io.h"
#include "base/text_util.h"
#include "commands/context_deps.h"
#include "commands/model_commands.h"
#include "platform/streaming_child.h"
#include "transcriber/language.h"
#include "transcriber/whisper_download.h"

namespace app_lib::dictation {

namespace {

// What one output line asks of the reader.
enum class Step { ReadOn, Final, Fail };

struct Reader {
  const std::function<void(std::string)>& send;
  std::string error;  // with Fail

  Step line(std::string_view l) {
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (!text_util::is_valid_utf8(l)) {
      error = "stream did not contain valid UTF-8";
      return Step::Fail;
    }
    if (l == "READY") {
      send(ready_message());
    } else if (l.starts_with("PARTIAL:")) {
      send(text_message("partial", l.substr(8)));
    } else if (l.starts_with("FINAL:")) {
      send(text_message("final", l.substr(6)));
      return Step::Final;
    } else if (l.starts_with("ERROR:")) {
      error = std::string(l.substr(6));
      return Step::Fail;
    }
    return Step::ReadOn;
  }
};

// The text of the last "ERROR:" line (a last line without its line feed counts).
std::optional<std::string> last_error_line(std::string_view err) {
  std::optional<std::string> found;
  while (!err.empty()) {
    const auto nl = err.find('\n');
    std::string_view l = err.substr(0, nl);
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (l.starts_with("ERROR:")) found = text_util::utf8_lossy(l.substr(6));
    if (nl == std::string_view::npos) break;
    err.remove_prefix(nl + 1);
  }
  return found;
}

}  // namespace

std::string ready_message() { return R"({"type":"ready"})"; }

std::string text_message(std::string_view type, std::string_view text) {
  return "{\"text\":" + text_util::json_quoted(text) + ",\"type\":" + text_util::json_quoted(type) + "}";
}

Res<void> run_tool(const std::vector<std::string>& argv, const std::function<void(std::string json)>& send,
                   const CancellationToken& cancel) {
  auto started = platform::start_streaming_child(argv);
  if (!started) return unexpected(Error("Failed to start speechtool: " + started.error().message()));
  auto& child = **started;
  file_io::UniqueFd out = child.take_stdout(), err = child.take_stderr();
  Reader reader{send, {}};
  std::string pending, errbuf;
  bool out_open = true, err_open = true;
  auto fail = [&](std::string why) -> Res<void> {
    child.kill_and_reap();
    return unexpected(Error(std::move(why)));
  };
  // Until FINAL, an error or the end of both streams; stderr is read alongside so the tool never
  // blocks on it.
  while (out_open || err_open) {
    if (cancel.is_cancelled()) return fail("cancelled");
    pollfd fds[2] = {{out_open ? out.get() : -1, POLLIN, 0}, {err_open ? err.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 200);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(file_io::os_error(errno).message());
    }
    char buf[8192];
    if (fds[1].revents) {
      const ssize_t n = ::read(err.get(), buf, sizeof buf);
      if (n < 0 && errno != EINTR && errno != EAGAIN) err_open = false;
      if (n == 0) err_open = false;
      if (n > 0) {
        errbuf.append(buf, static_cast<std::size_t>(n));
        if (errbuf.size() > kMaxStderr) errbuf.erase(0, errbuf.size() - kMaxStderr);
      }
    }
    if (!fds[0].revents) continue;
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(file_io::os_error(errno).message());
    }
    if (n == 0) {
      out_open = false;
      if (pending.empty()) continue;
      pending += '\n';  // a last line without its line feed still counts
    } else {
      pending.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t from = 0;
    for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
      switch (reader.line(std::string_view(pending).substr(from, nl - from))) {
        case Step::ReadOn: break;
        case Step::Fail: return fail(reader.error);
        case Step::Final:
          // Later lines are not read; the tool exits on its own.
          out.reset();
          err.reset();
          child.wait();
          return {};
      }
    }
    pending.erase(0, from);
    if (pending.size() > kMaxLine) return fail("speechtool wrote a line longer than 1 MiB");
  }
  const int status = child.wait();
  if (status == 0) return {};
  if (auto e = last_error_line(errbuf)) return unexpected(Error(std::move(*e)));
  return unexpected(Error("speechtool exited with status " + std::to_string(status)));
}

}  // namespace app_lib::dictation

namespace app_lib {

Res<void> start_voice_input(const CommandContext& c, ipc::ChannelSender channel) {
  const auto tool = worker_config(c).snapshot().speechtool_path;
  const auto dir = data_folder(c);
  const CancellationToken& cancel = app_runtime(c).token();
  auto model = transcriber::whisper_download::ensure_model(model_download_deps(c), dir);
  if (!model) return unexpected(model_unavailable(local_models::Kind::Speech, model.error(), "dictation"));
  // The tools live in bin/ and the models in Resources/ beside it.
  const auto vad = tool.parent_path().parent_path() / "Resources" / "silero_vad_legacy.onnx";
  const std::vector<std::string> argv = {tool.string(),
                                         "--model",
                                         model->string(),
                                         "--vad",
                                         vad.string(),
                                         "--language",
                                         transcriber::commands::load_language()};
  return dictation::run_tool(
      argv, [&channel](std::string m) { (void)channel.send_text(std::move(m)); }, cancel);
}

}  // namespace app_lib
