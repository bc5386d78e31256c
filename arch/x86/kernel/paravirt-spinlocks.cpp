// The paravirtual lock operations, filled with the native ones: queued spinning, the plain unlock
// store, no halting and no kicking, and every virtual CPU counted as running.
#include <zorvo/compiler.h>
#include <asm/qspinlock.h>

static void native_pv_wait(u8 *ptr, u8 val)
{
	(void)ptr;
	(void)val;
}

static void native_pv_kick(int cpu) { (void)cpu; }

static bool native_vcpu_is_preempted(long cpu)
{
	(void)cpu;
	return false;
}

struct pv_lock_ops pv_lock_ops = {
	.queued_spin_lock_slowpath = native_queued_spin_lock_slowpath,
	.queued_spin_unlock = native_queued_spin_unlock,
	.wait = native_pv_wait,
	.kick = native_pv_kick,
	.vcpu_is_preempted = native_vcpu_is_preempted,
};

// Not built yet: hypervisor guest set-up (native_pv_lock_init and the guests' own lock set-ups);
// nothing turns test-and-set locking on, so waiters always queue.
bool virt_tas_switch;
