/* Work queues. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void workqueue_init_early(void);
__END_C
