#pragma once
// What the model-backed commands answer when their model is missing: which model, and what to do
// about it, in the user's words. The raw reason goes to the log.
//
//   auto model = whisper_download::ensure_model(deps, dir);
//   if (!model) return unexpected(model_unavailable(local_models::Kind::Speech, model.error(), "dictation"));
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "models/local_models.h"

namespace app_lib {

// The reply of `local_models_status`: the three models, and whether the model dialog was skipped.
struct LocalModels {
  std::vector<local_models::ModelStatus> models;
  bool setup_skipped = false;
};

constexpr auto json_record(LocalModels*) {
  using json::field;
  return json::record<LocalModels>("LocalModels", field("models", &LocalModels::models),
                                   field("setup_skipped", &LocalModels::setup_skipped));
}

// "The speech model is not on this computer yet. …" (not set up), or that it could not be
// prepared (a failed download or load); logs `raw` at warning level under "[tag]".
Error model_unavailable(local_models::Kind kind, const Error& raw, std::string_view tag);

}  // namespace app_lib
