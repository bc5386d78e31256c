/* Capabilities: the privileges a task's credentials hold. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define CAP_SYSLOG 34

struct task_struct;

/* Not built yet: credentials and capabilities; no task holds any capability. */
static inline bool has_capability_noaudit(struct task_struct *, int) { return false; }
