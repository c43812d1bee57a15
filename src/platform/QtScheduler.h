#pragma once
// The program's Scheduler: alarms on Qt's precise single-shot timers, served by the
// user-interface thread's event loop (nested loops of modal boxes included), and the steady
// clock. One instance for the whole program.

#include "Scheduler.h"

Scheduler& QtScheduler();
