#pragma once
// What the voice-note commands start the transcription drain with, from their context.
#include "commands/command_context.h"
#include "voice_notes/transcribe.h"

namespace app_lib {

// The live data folder, the database key, page events, the whisper model and the shared flag.
audio_notes::transcribe::DrainDeps voice_drain_deps(const CommandContext& c);

}  // namespace app_lib
