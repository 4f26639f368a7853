#pragma once
// The UI thread's queue: everything other threads do to the desktop shell is posted here and runs
// on the thread that owns the toolkit.
//
//   ui.post([w] { w->show("main"); });          // fire and forget
//   bool shown = ui.call([&] { return w->show("main"); });  // waits; inline on the UI thread
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace app_lib::platform {

class UiLoop {
 public:
  virtual ~UiLoop() = default;
  // Queues `fn` to run on the UI thread (never inline). Safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;

  // Runs `fn` on the UI thread and waits for its result (at once when already there). An
  // exception thrown by `fn` is rethrown to the caller.
  template <class F>
  auto call(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_ui_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    return fut.get();
  }
};

// GTK's default main context; the thread that creates it is the UI thread.
std::shared_ptr<UiLoop> make_gtk_ui_loop();

}  // namespace app_lib::platform
