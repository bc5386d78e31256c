/* The kernel stacks of tasks. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void set_task_stack_end_magic(void *task);
__END_C
