#include "analytics/entity_wiki/entity_match.h"

namespace app_lib::entity_match {

std::string EntityMatch::write_json() const { return json::to_text(*this); }

}  // namespace app_lib::entity_match
