// Host stand-in for the boot task's record: current until a test sets another task.
#include <zorvo/sched.h>
#include "host_sched.h"

struct task_struct host_boot_task;
