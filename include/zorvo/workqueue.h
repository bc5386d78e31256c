/* Work queues. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void workqueue_init_early(void);
__END_C

/* Not built yet: workqueue workers and their CPU topology; no work item runs yet. */
static inline void workqueue_init(void) {}
static inline void workqueue_init_topology(void) {}
