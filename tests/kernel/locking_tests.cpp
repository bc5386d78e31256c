// Spinning locks on the real processor: the lock text range, the interrupt flag around the
// saving forms, the bottom-half count, and lock-held assertions: silent on a held lock, and (suite
// "lockdep_warn") a warning on a free one.
#include <zorvo/ktest.h>
#include <zorvo/guard.h>
#include <zorvo/lockdep.h>
#include <zorvo/preempt.h>
#include <zorvo/spinlock.h>
#include <asm/irqflags.h>
#include <asm/processor-flags.h>

static DEFINE_SPINLOCK(ktest_spin);
static DEFINE_RWLOCK(ktest_rw);

KTEST(locking, in_lock_functions_is_the_lock_text)
{
	KEXPECT((unsigned long)__lock_text_start < (unsigned long)__lock_text_end);
	KEXPECT_EQ(in_lock_functions((unsigned long)__lock_text_start), 1);
	KEXPECT_EQ(in_lock_functions((unsigned long)__lock_text_end - 1), 1);
	KEXPECT_EQ(in_lock_functions((unsigned long)__lock_text_end), 0);
	KEXPECT_EQ(in_lock_functions((unsigned long)_raw_spin_lock_irqsave), 1);
	KEXPECT_EQ(in_lock_functions((unsigned long)_raw_write_unlock_irqrestore), 1);
	KEXPECT_EQ(in_lock_functions((unsigned long)in_lock_functions), 0);
	KEXPECT_EQ(in_lock_functions((unsigned long)native_queued_spin_lock_slowpath), 0);
}

// The restoring unlocks turn interrupts on only when the saved flags had them on.
KTEST(locking, irqrestore_follows_the_saved_flags)
{
	unsigned long outer = arch_local_irq_save();
	unsigned long flags;

	spin_lock_irqsave(&ktest_spin, flags);
	KEXPECT(irqs_disabled());
	KEXPECT_EQ(flags & X86_EFLAGS_IF, 0UL);
	spin_unlock_irqrestore(&ktest_spin, flags);
	KEXPECT(irqs_disabled());

	spin_lock_irqsave(&ktest_spin, flags);
	spin_unlock_irqrestore(&ktest_spin, X86_EFLAGS_IF);
	KEXPECT(!irqs_disabled());

	write_lock_irqsave(&ktest_rw, flags);
	KEXPECT(irqs_disabled());
	KEXPECT(flags & X86_EFLAGS_IF);
	write_unlock_irqrestore(&ktest_rw, flags & ~X86_EFLAGS_IF);
	KEXPECT(irqs_disabled());

	{
		irqsave_guard g;
		KEXPECT(irqs_disabled());
	}
	KEXPECT(irqs_disabled());
	arch_local_irq_restore(outer);
	KEXPECT_EQ(ktest_spin.rlock.raw_lock.val, 0U);
	KEXPECT_EQ(ktest_rw.raw_lock.cnts, 0U);
}

KTEST(locking, bottom_half_forms_hold_one_softirq_disable)
{
	int base = preempt_count();

	spin_lock(&ktest_spin);
	KEXPECT_EQ(preempt_count(), base);
	lockdep_assert_held(&ktest_spin);
	spin_unlock(&ktest_spin);

	spin_lock_bh(&ktest_spin);
	KEXPECT_EQ(preempt_count(), base + (int)SOFTIRQ_DISABLE_OFFSET);
	KEXPECT(in_softirq());
	KEXPECT_EQ(spin_trylock_bh(&ktest_spin), 0);
	KEXPECT_EQ(preempt_count(), base + (int)SOFTIRQ_DISABLE_OFFSET);
	spin_unlock_bh(&ktest_spin);
	KEXPECT_EQ(preempt_count(), base);

	read_lock_bh(&ktest_rw);
	KEXPECT_EQ(preempt_count(), base + (int)SOFTIRQ_DISABLE_OFFSET);
	read_unlock_bh(&ktest_rw);
	KEXPECT_EQ(preempt_count(), base);
}

// The assertion is a real check here: this one must warn (the boot scenario expects it). The
// silent case, on a held lock, is in the "locking" suite, whose run allows no warning.
KTEST(lockdep_warn, assertion_on_a_free_lock_warns)
{
	lockdep_assert_held(&ktest_spin);
}
