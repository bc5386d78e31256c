/* The memory side of tasks: the allocation scope a task has entered. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Not built yet: allocation scopes (no I/O, no file system) of tasks; flags pass unchanged. */
static inline gfp_t current_gfp_context(gfp_t flags) { return flags; }
