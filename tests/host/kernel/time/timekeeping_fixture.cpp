// The services around the clock code that the host does not have.
#include "timekeeping_fixture.h"
#include <zorvo/timer.h>
#include <zorvo/capability.h>
#include <zorvo/interrupt.h>
#include <asm/irq.h>
#include <vector>

enum system_states system_state = SYSTEM_RUNNING;

// The time-of-day calls linked alongside check privileges; no test reaches them.
extern "C" bool capable(int) { return false; }

// The hrtimer bases told of each jump of the clocks, and the battery clock's wall time.
std::vector<unsigned int> clock_was_set_calls;
extern "C" void clock_was_set(unsigned int bases) { clock_was_set_calls.push_back(bases); }
extern "C" void clock_was_set_delayed(void) { clock_was_set_calls.push_back(~0U); }
extern "C" void hrtimers_resume_local(void) {}
struct timespec64 persistent_clock;
extern "C" void read_persistent_clock64(struct timespec64 *ts) { *ts = persistent_clock; }

// No interrupt is being handled; every device interrupt can follow its CPU.
DEFINE_PER_CPU(struct pt_regs *, __irq_regs);
extern "C" bool irq_can_set_affinity(unsigned int) { return true; }
extern "C" int irq_set_affinity(unsigned int, const struct cpumask *) { return 0; }

unsigned int process_ticks;
extern "C" void update_process_times(int) { process_ticks++; }

// The timer wheel, reduced to the one timer the clock code queues: the watchdog's.
struct timer_list *queued_timer;
int queued_timer_cpu = -1;

extern "C" void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
			       const char *, void *)
{
	timer->function = func;
	timer->flags = flags;
	timer->entry.pprev = nullptr;
}

extern "C" void add_timer_on(struct timer_list *timer, int cpu)
{
	static struct hlist_node *queued_mark;
	timer->entry.pprev = &queued_mark;
	queued_timer = timer;
	queued_timer_cpu = cpu;
}

extern "C" int timer_delete(struct timer_list *timer)
{
	int was = timer->entry.pprev != nullptr;
	timer->entry.pprev = nullptr;
	if (queued_timer == timer)
		queued_timer = nullptr;
	return was;
}

void run_queued_timer(void)
{
	struct timer_list *t = queued_timer;
	ASSERT_NE(t, nullptr);
	t->entry.pprev = nullptr;
	queued_timer = nullptr;
	t->function(t);
}
