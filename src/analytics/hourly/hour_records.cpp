#include "analytics/hourly/hour_records.h"

namespace app_lib::analytics::hourly {

std::string_view slot_status_text(SlotStatus s) noexcept {
  switch (s) {
    case SlotStatus::ok: return "ok";
    case SlotStatus::no_llm: return "no_llm";
    case SlotStatus::error: return "error";
    case SlotStatus::empty: return "empty";
    case SlotStatus::sparse: return "sparse";
  }
  return "error";
}

SlotStatus slot_status_from_text(std::string_view text) noexcept {
  if (text == "ok") return SlotStatus::ok;
  if (text == "no_llm") return SlotStatus::no_llm;
  if (text == "empty") return SlotStatus::empty;
  if (text == "sparse") return SlotStatus::sparse;
  return SlotStatus::error;
}

}  // namespace app_lib::analytics::hourly

namespace app_lib::json {

Value to_value_hourly_slot(const analytics::hourly::HourlySlot& slot) { return to_value(slot); }

}  // namespace app_lib::json
