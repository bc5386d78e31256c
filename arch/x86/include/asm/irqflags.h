/* Interrupt flag of the current CPU. */
#pragma once
#include <zorvo/compiler.h>
#include <asm/processor-flags.h>

#ifdef ZORVO_HOST
/* Host tests run as user programs: the flags they see are the fake processor's
 * (tests/host/env/fake_cpu.cpp, interrupts on unless a test says otherwise), and the interrupt
 * flag is not theirs to change. */
__BEGIN_C
unsigned long zorvo_host_read_flags(void);
__END_C
static inline unsigned long native_save_fl(void) { return zorvo_host_read_flags(); }
static inline void native_irq_disable(void) { barrier(); }
static inline void native_irq_enable(void) { barrier(); }
#else
static inline unsigned long native_save_fl(void)
{
	unsigned long flags;
	asm volatile("pushf ; pop %0" : "=rm"(flags) : : "memory");
	return flags;
}
static inline void native_irq_disable(void) { asm volatile("cli" ::: "memory"); }
static inline void native_irq_enable(void) { asm volatile("sti" ::: "memory"); }
#endif
static inline bool irqs_disabled(void) { return !(native_save_fl() & X86_EFLAGS_IF); }
#define local_irq_disable() native_irq_disable()
#define local_irq_enable() native_irq_enable()

static inline unsigned long arch_local_irq_save(void)
{
	unsigned long flags = native_save_fl();
	native_irq_disable();
	return flags;
}
static inline void arch_local_irq_restore(unsigned long flags)
{
	if (flags & X86_EFLAGS_IF)
		native_irq_enable();
}
#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_save_flags(flags) ((flags) = native_save_fl())
