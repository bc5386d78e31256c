// Host stand-in for the capability check of a task, for programs that do not link the
// credentials code: host tasks hold no capability.
#include <zorvo/capability.h>

extern "C" __attribute__((weak)) bool has_capability_noaudit(struct task_struct *, int) { return false; }
