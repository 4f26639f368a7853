#pragma once
// The application's task runtime, one concept per header:
//   base/task_pool.h  the task and blocking pools, task handles, panics at the task boundary
//   base/guard.h      a single permit, so a long job cannot run twice
//   base/channel.h    a bounded queue and its sender/receiver ends
//   base/interval.h   ticks on a clock
// Include the one you use; this header gathers them for older users.
#include "base/channel.h"
#include "base/guard.h"
#include "base/interval.h"
#include "base/task_pool.h"
