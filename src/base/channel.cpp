#include "base/channel.h"

namespace app_lib::runtime {

std::string_view to_string(ChannelError e) {
  switch (e) {
    case ChannelError::Closed: return "channel closed";
    case ChannelError::Full: return "channel full";
    case ChannelError::Empty: return "channel empty";
    case ChannelError::Timeout: return "timed out";
    case ChannelError::Cancelled: return "cancelled";
  }
  return "channel error";
}

}  // namespace app_lib::runtime
