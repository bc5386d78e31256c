// Entry and exit work shared by exceptions and interrupts.
#include <zorvo/entry-common.h>

// Not built yet: context tracking, RCU's watching state, the preemption and NMI counters and the
// exit-to-user work loop. Only the boot task runs, in kernel mode, so there is nothing to track.
extern "C" irqentry_state_t irqentry_enter(struct pt_regs *)
{
	irqentry_state_t state = {};
	return state;
}

extern "C" void irqentry_exit(struct pt_regs *, irqentry_state_t)
{
}

extern "C" void irqentry_enter_from_user_mode(struct pt_regs *)
{
}

extern "C" void irqentry_exit_to_user_mode(struct pt_regs *)
{
}

extern "C" irqentry_state_t irqentry_nmi_enter(struct pt_regs *)
{
	irqentry_state_t state = {};
	return state;
}

extern "C" void irqentry_nmi_exit(struct pt_regs *, irqentry_state_t)
{
}
