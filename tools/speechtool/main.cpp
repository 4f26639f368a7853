// `speechtool --model PATH --vad PATH --language CODE`: one dictation from the default input,
// written as protocol lines (dictation.h); `--help` prints the usage.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <whisper.h>

#include "platform/microphone.h"
#include "speechtool/dictation.h"
#include "transcriber/speech_model.h"

namespace {

void write_line(std::FILE* f, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away must not kill the tool mid-write; its writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const auto opts = speechtool::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (opts.help) {
    const auto text = speechtool::usage();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  auto mic = app_lib::platform::pulse_microphone();
  speechtool::Deps d;
  d.mic = mic.get();
  d.language = opts.language.empty() ? "auto" : opts.language;
  d.lines.out = [](std::string_view l) { write_line(stdout, l); };
  d.lines.err = [](std::string_view l) { write_line(stderr, l); };
  d.load_recogniser = [&]() -> app_lib::Res<std::unique_ptr<app_lib::audio_notes::Transcriber>> {
    if (opts.model.empty()) return app_lib::unexpected(app_lib::Error("no model given (--model)"));
    auto t = app_lib::transcriber::WhisperTranscriber::load(opts.model);
    if (!t) return app_lib::unexpected(std::move(t).error());
    return std::unique_ptr<app_lib::audio_notes::Transcriber>(std::move(*t));
  };
  d.load_vad = [&]() -> app_lib::Res<std::unique_ptr<speechtool::SpeechProbability>> {
    if (opts.vad.empty()) return app_lib::unexpected(app_lib::Error("no voice-activity model given (--vad)"));
    return app_lib::transcriber::pipeline::load_silero_vad(opts.vad, speechtool::kRate);
  };
  return speechtool::run(d);
}
