#include "transcriber/ner_entity.h"

namespace app_lib::transcriber {

std::string write_ner_entity(const NerEntity& e) { return json::to_text(e); }

}  // namespace app_lib::transcriber
