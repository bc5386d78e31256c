/*
 * The priority scale, lower is more important: -1 for deadline tasks, 0..99 for real-time tasks
 * (99 - rt_priority), 100..139 for all others (120 + nice, nice -20..19).
 */
#pragma once

#define MAX_RT_PRIO 100
#define MAX_PRIO 140
#define DEFAULT_PRIO 120
#define MIN_NICE (-20)
#define MAX_NICE 19
#define NICE_TO_PRIO(nice) ((nice) + DEFAULT_PRIO)
#define PRIO_TO_NICE(prio) ((prio) - DEFAULT_PRIO)
