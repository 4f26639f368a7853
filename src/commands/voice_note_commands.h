#pragma once
// What the voice-note commands start the transcription drain with, from their context.
#include "commands/command_context.h"
#include "voice_notes/inbox/scanner.h"
#include "voice_notes/pass_deps.h"
#include "voice_notes/transcribe.h"

namespace app_lib {

// The live data folder, the database key, page events, the whisper model and the shared flag.
// The drain hands on to the sense pass.
audio_notes::transcribe::DrainDeps voice_drain_deps(const CommandContext& c);

// The sense, entity-graph and enrichment passes: the same folder, key and events, the secret
// record for the model calls, the shared flags and the entity wiki's step.
audio_notes::PassDeps voice_pass_deps(const CommandContext& c);

// The inbox scan: the database key, page events and the drain of the scanned data folder. The
// deps refer to the context's state and app, so they live no longer than those.
audio_notes::inbox::InboxDeps voice_inbox_deps(const CommandContext& c);

class CommandRegistry;
void add_voice_inbox_commands(CommandRegistry& reg);
void add_transcriber_commands(CommandRegistry& reg);

}  // namespace app_lib
