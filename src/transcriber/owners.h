#pragma once
// Who holds the live transcriber: the pipeline is made once, on demand, and runs exactly while at
// least one owner ("tovra", "notice", "surface") holds it.
//
//   auto ok = owners::acquire(slot, make_pipeline, "tovra");   // spawns and loads on first use
//   bool others = owners::release_by_label(slot, "tovra");      // the last one pauses it
//
// Commands go through an outbox that one task on the pipeline's runtime relays in order, so no
// caller (the UI thread among them) waits while the pipeline is busy transcribing.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "transcriber/pipeline_command.h"

namespace app_lib::transcriber::owners {

inline constexpr std::string_view kNotSpawned = "transcriber pipeline not spawned yet";

// Makes the pipeline (model in place, task spawned and loaded).
using MakePipeline = std::function<Res<pipeline::TranscriberPipeline>()>;

// The pipeline cell and the owner set, kept once in the app state.
class TranscriberSlot {
 public:
  TranscriberSlot();
  // Queued commands are dropped; the relay ends.
  ~TranscriberSlot();
  TranscriberSlot(const TranscriberSlot&) = delete;
  TranscriberSlot& operator=(const TranscriberSlot&) = delete;

  // Fills the cell on first success; callers wait for an initialisation in progress, and a failed
  // one leaves the cell empty for the next caller.
  Res<void> ensure_spawned(const MakePipeline& make);
  // Queues the command for the pipeline when it exists (never waits); false otherwise. Once the
  // pipeline has ended, commands are dropped with a log line.
  bool send_if_spawned(pipeline::PipelineCommand c);
  bool spawned();
  // Commands queued or on their way, not yet in the pipeline's channel.
  std::size_t queued() const;

  Res<bool> acquire(const MakePipeline& make, const std::string& label);
  // True while other owners remain.
  bool release_by_label(const std::string& label);
  std::set<std::string> owners();

 private:
  // Tells the pipeline what the owner set says now: Start when held (the pipeline ignores it
  // while running), Pause when empty; `from_acquire` false sends nothing while still held.
  void steer(bool from_acquire);

  struct Outbox;
  std::shared_ptr<Outbox> outbox_;

  std::mutex init_mu_;  // held through an initialisation
  std::mutex cell_mu_;
  std::optional<pipeline::TranscriberPipeline> cell_;
  std::mutex owners_mu_;
  std::set<std::string> owners_;
  // Serialises the read of the set with its Start or Pause, so the last one sent matches the set.
  std::mutex steer_mu_;
};

}  // namespace app_lib::transcriber::owners
