/* Trace events of notifier chains: the callback address of each block inserted, removed or run. */
#pragma once

/* Not built yet: tracing; the events are not recorded. */
static inline void trace_notifier_register(void *cb) { (void)cb; }
static inline void trace_notifier_unregister(void *cb) { (void)cb; }
static inline void trace_notifier_run(void *cb) { (void)cb; }
