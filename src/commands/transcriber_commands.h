#pragma once
// How the live transcriber's pipeline is made from a command context, for the other owners (the
// surface) to acquire it as the transcriber's own commands do.
#include "commands/command_context.h"
#include "transcriber/owners.h"

namespace app_lib {

// The speech model (downloaded with progress), the entity model and this moment's settings, then
// the pipeline on the app's runtime. Call it while `c` is alive.
transcriber::owners::MakePipeline transcriber_pipeline_maker(const CommandContext& c);

}  // namespace app_lib
