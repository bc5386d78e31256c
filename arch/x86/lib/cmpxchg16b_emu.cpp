// 16-byte compare-and-exchange of a per-CPU location for processors without the instruction.
#include <zorvo/percpu-defs.h>
#include <asm/irqflags.h>

bool percpu_has_cmpxchg16b;

/* Atomic against this CPU's own interrupts, which is all a per-CPU location needs. */
extern "C" bool this_cpu_try_cmpxchg128_emu(u128 *p, u128 *ovalp, u128 nval)
{
	unsigned long flags;
	bool ok;

	local_irq_save(flags);
	u128 *q = this_cpu_ptr(p);
	ok = *q == *ovalp;
	if (ok)
		*q = nval;
	else
		*ovalp = *q;
	local_irq_restore(flags);
	return ok;
}
