#pragma once
#include <memory>
#include <optional>

#include "base/cancel.h"
#include "base/clock.h"

namespace app_lib::runtime {

// A single permit: `try_acquire` gives it to one holder at a time, so a long job cannot run twice.
class Guard {
  struct State;

 public:
  class Permit {
   public:
    Permit(Permit&& o) noexcept : st_(std::move(o.st_)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        st_ = std::move(o.st_);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() noexcept;

   private:
    friend class Guard;
    explicit Permit(std::shared_ptr<Guard::State> st) : st_(std::move(st)) {}
    std::shared_ptr<Guard::State> st_;
  };

  Guard();
  std::optional<Permit> try_acquire();
  // Waits for the permit; nothing when cancelled first. Waits on the current task's clock.
  std::optional<Permit> acquire(const CancellationToken& token = CancellationToken::none());
  bool is_held() const;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace app_lib::runtime
