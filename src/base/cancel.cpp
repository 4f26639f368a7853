#include "base/cancel.h"

namespace app_lib {

namespace {
using Callback = std::stop_callback<std::function<void()>>;
}

const CancellationToken& CancellationToken::none() {
  static const CancellationToken never{std::nostopstate};
  return never;
}

CancellationToken CancellationToken::child() const {
  CancellationToken c;
  if (src_.stop_possible()) {
    std::stop_source target = c.src_;
    // The callback holds only the child's stop state, so a parent never keeps children alive
    // beyond their registration.
    c.link_ = std::make_shared<Callback>(src_.get_token(),
                                         std::function<void()>([target]() mutable { target.request_stop(); }));
  }
  return c;
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> fn) const {
  auto* cb = new Callback(src_.get_token(), std::move(fn));
  return Registration(cb, [](void* p) { delete static_cast<Callback*>(p); });
}

CancellationToken SupersedingTokens::next() {
  std::lock_guard lock(mu_);
  current_.cancel();
  current_ = CancellationToken();
  return current_;
}

}  // namespace app_lib
