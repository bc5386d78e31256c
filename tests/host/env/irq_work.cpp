// Host stand-in for irq_work's tick hook: the tested tick code has no queued work to run. Tests
// of irq_work itself link its real source, whose definition takes precedence.
#include <zorvo/compiler.h>
#include <zorvo/irq_work.h>

extern "C" __weak void irq_work_tick(void) {}
