/*
 * Turns the engine scheduler's wall-clock milliseconds into a DateTime.
 */
#include "app/utils/scheduler_clock.h"

#include "engine/scheduler.h"

namespace vesk {

DateTime schedulerNow() { return DateTime::fromMillisecondsSinceEpoch(engine::Scheduler::instance().wallClockMs()); }

} // namespace vesk
