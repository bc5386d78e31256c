// Task records and the memory that lives and dies with them: the "task_struct" cache, kernel
// stacks (virtually mapped, with a small per-CPU cache of freed ones), the release of a task
// record when its last reference goes, and the boot-time limits of task creation.
//
// Task creation itself (copy_process, kernel_clone and their callers) follows further down.
#include <zorvo/bug.h>
#include <zorvo/cred.h>
#include <zorvo/cred.h>
#include <zorvo/errno.h>
#include <zorvo/gfp.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/kthread.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/mmzone.h>
#include <zorvo/kstrtox.h>
#include <zorvo/printk.h>
#include <zorvo/sched/mm.h>
#include <zorvo/user_namespace.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/random.h>
#include <zorvo/rcupdate.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task.h>
#include <zorvo/sched/task_stack.h>
#include <zorvo/slab.h>
#include <zorvo/spinlock.h>
#include <zorvo/string.h>
#include <zorvo/vmalloc.h>
#include <zorvo/vmstat.h>
#include <asm/page_types.h>
#include <asm/pgtable_64_types.h>
#include <asm/pgtable_types.h>

/* ---- Task records ---------------------------------------------------------------------------- */


extern "C" {
unsigned int arch_task_struct_size = sizeof(struct task_struct);
}

extern "C" struct task_struct *alloc_task_struct_node(int node)
{
	return (struct task_struct *)kmem_cache_alloc_node(task_struct_cachep, GFP_KERNEL, node);
}

extern "C" void free_task_struct(struct task_struct *tsk)
{
	kmem_cache_free(task_struct_cachep, tsk);
}

/* Command names change under the task lock, so a reader never sees half of one. */
extern "C" char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	task_lock(tsk);
	memset(buf, 0, buf_size);
	strscpy(buf, tsk->comm, buf_size);
	task_unlock(tsk);
	return buf;
}

extern "C" void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec)
{
	(void)exec;
	task_lock(tsk);
	/* Zero padded: the whole field is copied out as it is. */
	memset(tsk->comm, 0, sizeof(tsk->comm));
	strscpy(tsk->comm, buf, sizeof(tsk->comm));
	task_unlock(tsk);
	// Not built yet: the task-rename trace event and the performance-events comm record.
}

/* ---- Kernel stacks --------------------------------------------------------------------------- */

/* Freed stacks kept for reuse: taken and offered with atomic exchanges on this CPU's slots. */
static DEFINE_PER_CPU(struct vm_struct *, cached_stacks[NR_CACHED_STACKS]);

/* A stack waiting for its grace period carries its own RCU head in its first bytes. */
struct vm_stack {
	struct callback_head rcu;
	struct vm_struct *stack_vm_area;
};

static bool try_release_thread_stack_to_cache(struct vm_struct *vm)
{
	for (unsigned int i = 0; i < NR_CACHED_STACKS; i++) {
		if (this_cpu_cmpxchg(cached_stacks[i], nullptr, vm) == nullptr)
			return true;
	}
	return false;
}

static void thread_stack_free_rcu(struct callback_head *rh)
{
	struct vm_stack *vm_stack = container_of(rh, struct vm_stack, rcu);

	if (try_release_thread_stack_to_cache(vm_stack->stack_vm_area))
		return;
	vfree(vm_stack);
}

extern "C" int free_vm_stack_cache(unsigned int cpu)
{
	struct vm_struct **cached_vm_stacks = per_cpu_ptr(&cached_stacks[0], cpu);

	for (unsigned int i = 0; i < NR_CACHED_STACKS; i++) {
		struct vm_struct *vm_stack = cached_vm_stacks[i];
		if (!vm_stack)
			continue;
		vfree(vm_stack->addr);
		cached_vm_stacks[i] = nullptr;
	}
	return 0;
}

/* Counts the stack's pages in the kernel-stack statistic, in KiB: +4 per page, or -4. */
static void account_kernel_stack(struct task_struct *tsk, int account)
{
	struct vm_struct *vm = tsk->stack_vm_area;

	for (unsigned int i = 0; i < THREAD_SIZE / PAGE_SIZE; i++)
		mod_node_page_state(page_zone(vm->pages[i])->zone_pgdat, NR_KERNEL_STACK,
		                    account * (long)(PAGE_SIZE / 1024));
}

extern "C" void exit_task_stack_account(struct task_struct *tsk)
{
	account_kernel_stack(tsk, -1);
	// Not built yet: the memory controller, from which the stack's pages would be uncharged.
}

extern "C" int alloc_thread_stack_node(struct task_struct *tsk, int node)
{
	struct vm_struct *vm;
	void *stack;

	for (unsigned int i = 0; i < NR_CACHED_STACKS; i++) {
		struct vm_struct *s = this_cpu_xchg(cached_stacks[i], nullptr);
		if (!s)
			continue;
		/* A cached stack still holds its last task's frames. */
		memset(s->addr, 0, THREAD_SIZE);
		tsk->stack_vm_area = s;
		tsk->stack = s->addr;
		return 0;
	}

	/* Aligned to its size; the areas' guard pages catch a run off either end. */
	stack = __vmalloc_node_range(THREAD_SIZE, THREAD_SIZE, VMALLOC_START, VMALLOC_END, GFP_KERNEL | __GFP_ZERO,
	                             PAGE_KERNEL, 0, node, __builtin_return_address(0));
	if (!stack)
		return -ENOMEM;
	vm = find_vm_area(stack);
	// Not built yet: the memory controller; the stack's pages would be charged to it here.
	tsk->stack_vm_area = vm;
	tsk->stack = stack;
	return 0;
}

extern "C" void free_thread_stack(struct task_struct *tsk)
{
	if (!try_release_thread_stack_to_cache(tsk->stack_vm_area)) {
		struct vm_stack *vm_stack = (struct vm_stack *)tsk->stack;
		vm_stack->stack_vm_area = tsk->stack_vm_area;
		call_rcu(&vm_stack->rcu, thread_stack_free_rcu);
	}
	tsk->stack = nullptr;
	tsk->stack_vm_area = nullptr;
}

static void release_task_stack(struct task_struct *tsk)
{
	/* Freeing a live task's stack would pull it from under the task: leak it instead. */
	if (WARN_ON(READ_ONCE(tsk->__state) != TS_DEAD))
		return;
	free_thread_stack(tsk);
}

extern "C" bool try_get_task_stack(struct task_struct *tsk)
{
	return refcount_inc_not_zero(&tsk->stack_refcount);
}

extern "C" void put_task_stack(struct task_struct *tsk)
{
	if (refcount_dec_and_test(&tsk->stack_refcount))
		release_task_stack(tsk);
}

extern "C" void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}

// Stacks are virtually mapped: they need no cache of their own.
extern "C" void __init thread_stack_cache_init(void)
{
}

/* ---- Releasing task records ------------------------------------------------------------------ */

extern "C" void free_task(struct task_struct *tsk)
{
	// Not built yet: seccomp filters (a filter still attached here would be a leak).
	// Not built yet: user-requested CPU masks, released here.
	WARN_ON_ONCE(refcount_read(&tsk->stack_refcount) != 0);
	arch_release_task_struct(tsk);
	free_kthread_struct(tsk);
	// Not built yet: BPF task storage, freed here.
	free_task_struct(tsk);
}

extern "C" void __put_task_struct(struct task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(refcount_read(&tsk->usage));
	WARN_ON(tsk == current);

	// Not built yet: io_uring task state and cgroup links, released here before the rest.
	exit_creds(tsk);
	put_signal_struct(tsk->signal);
	free_task(tsk);
}

extern "C" void __put_task_struct_rcu_cb(struct callback_head *rhp)
{
	__put_task_struct(container_of(rhp, struct task_struct, rcu));
}

extern "C" void delayed_put_task_struct(struct callback_head *rhp)
{
	struct task_struct *tsk = container_of(rhp, struct task_struct, rcu);

	// Not built yet: performance events and tracing of the task, released here.
	/* The stack went already: the scheduler dropped it after the task's last switch. */
	put_task_struct(tsk);
}

extern "C" void put_task_struct_rcu_user(struct task_struct *task)
{
	if (refcount_dec_and_test(&task->rcu_users))
		call_rcu(&task->rcu, delayed_put_task_struct);
}

/* ---- Copying a task record ------------------------------------------------------------------ */

extern "C" struct task_struct *dup_task_struct(struct task_struct *orig, int node)
{
	struct task_struct *tsk;

	// Not built yet: memory policies; node -1 stays "any node".
	tsk = alloc_task_struct_node(node);
	if (!tsk)
		return nullptr;

	if (arch_dup_task_struct(tsk, orig))
		goto free_tsk;
	if (alloc_thread_stack_node(tsk, node))
		goto free_tsk;
	account_kernel_stack(tsk, 1);
	refcount_set(&tsk->stack_refcount, 1);

	/* Work the parent had pending is its own. */
	clear_tsk_thread_flag(tsk, TF_RETURN_NOTIFY);
	clear_tsk_thread_flag(tsk, TF_RESCHED_REQUEST);
	// Not built yet: system-call user dispatch (its work bit would be cleared here).

	set_task_stack_end_magic(tsk);
	tsk->stack_canary = get_random_u64() & ~0xffUL;
	if (orig->cpus_ptr == &orig->cpus_mask)
		tsk->cpus_ptr = &tsk->cpus_mask;
	// Not built yet: user-requested CPU masks, copied here.

	/* One reference for the scheduler, one for the reaper; the record itself has one user. */
	refcount_set(&tsk->rcu_users, 2);
	refcount_set(&tsk->usage, 1);

	tsk->seccomp = nullptr;
	tsk->wake_q.next = nullptr;
	tsk->worker_private = nullptr;
	// Not built yet: splice pipes, page fragments, block-cgroup throttling, memory cgroups and
	// BPF task storage, whose inherited pointers would be cleared here.
	return tsk;

free_tsk:
	free_task_struct(tsk);
	return nullptr;
}

/* ---- Address-space records ------------------------------------------------------------------- */

static struct kmem_cache *mm_cachep;

/* Core-dump filter bits (2-10) of new spaces: anonymous private and shared memory, ELF headers
 * and private huge pages unless "coredump_filter=" says otherwise. */
#define MMF_DUMP_FILTER_MASK 0x7fcUL
static unsigned long default_dump_filter = 0x33UL << 2;

static int __init coredump_filter_setup(char *s)
{
	unsigned long v;

	if (kstrtoul(s, 0, &v))
		return 0;
	default_dump_filter = (v << 2) & MMF_DUMP_FILTER_MASK;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

static const char *const resident_page_types[NR_MM_COUNTERS] = {
	"MM_FILEPAGES", "MM_ANONPAGES", "MM_SWAPENTS", "MM_SHMEMPAGES",
};

extern "C" void __init mm_cache_init(void)
{
	mm_cachep = kmem_cache_create("mm_struct", sizeof(struct mm_struct), 64,
	                              SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

static struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns)
{
	// Not built yet: the area tree (in RCU mode, locked by mmap_lock), the CPU mask, AIO
	// contexts, notifier subscriptions and the pending-TLB-flush count of a space.
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	init_rwsem(&mm->mmap_lock);
	INIT_LIST_HEAD(&mm->mmlist);
	atomic_long_set(&mm->pgtables_bytes, 0);
	mm->map_count = 0;
	mm->locked_vm = 0;
	atomic64_set(&mm->pinned_vm, 0);
	mm->owner = p;
	mm->exe_file = nullptr;

	if (current->mm) {
		unsigned long flags = current->mm->flags;
		/* The memory-deny-write-execute setting is not inherited when bit 29 says so. */
		if (flags & (1UL << 29))
			flags &= ~((1UL << 28) | (1UL << 29));
		mm->flags = flags & 0xd10007ffUL;
		mm->def_flags = current->mm->def_flags & 0x40000000UL;
	} else {
		mm->flags = default_dump_filter;
		mm->def_flags = 0;
	}

	// Not built yet: user page tables; a new space shares the kernel's top-level table.
	mm->pgd = init_mm.pgd;
	/* A context ID no other space had, and no TLB generation yet. */
	static u64 last_ctx_id = 1;
	mm->context.ctx_id = __atomic_add_fetch(&last_ctx_id, 1, __ATOMIC_RELAXED);
	atomic64_set(&mm->context.tlb_gen, 0);
	raw_spin_lock_init(&mm->context.lock);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		atomic_long_set(&mm->rss_stat[i], 0);
	// Not built yet: user-namespace reference counts; the namespace is borrowed.
	mm->user_ns = user_ns;
	return mm;
}

extern "C" struct mm_struct *mm_alloc(void)
{
	struct mm_struct *mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);

	if (!mm)
		return nullptr;
	memset((void *)mm, 0, sizeof(*mm));
	return mm_init(mm, current, current_user_ns());
}

static void check_mm(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = atomic_long_read(&mm->rss_stat[i]);
		if (unlikely(x))
			pr_alert("BUG: Bad rss-counter state mm:%p type:%s val:%ld\n", mm, resident_page_types[i], x);
	}
	if (atomic_long_read(&mm->pgtables_bytes))
		pr_alert("BUG: non-zero pgtables_bytes on freeing mm: %ld\n", atomic_long_read(&mm->pgtables_bytes));
}

extern "C" void __mmdrop(struct mm_struct *mm)
{
	/* The kernel's space and the caller's own are never freed from under it. */
	BUG_ON(mm == &init_mm);
	WARN_ON_ONCE(mm == current->mm);
	WARN_ON_ONCE(mm == current->active_mm);
	// Not built yet: user page tables (freed here), notifier subscriptions and PASIDs.
	check_mm(mm);
	kmem_cache_free(mm_cachep, mm);
}

extern "C" void mmput(struct mm_struct *mm)
{
	if (!atomic_dec_and_test(&mm->mm_users))
		return;
	// Not built yet: AIO contexts, mappings, the executable link, the swap-off list, program
	// formats and the page-aging list, each torn down here before the record's reference goes.
	mmdrop(mm);
}

// Not built yet: the system work queue's deferred release; callers that cannot sleep release at
// once, which nothing in the release can yet make sleep.
extern "C" void mmput_async(struct mm_struct *mm)
{
	mmput(mm);
}

// Not built yet: the system work queue's deferred release (see mmput_async).
extern "C" void mmdrop_async(struct mm_struct *mm)
{
	mmdrop(mm);
}

/* The task's space with a user reference, or null for kernel threads and tasks without one. */
extern "C" struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm;

	if (task->flags & TF_KERNEL_THREAD)
		return nullptr;
	task_lock(task);
	mm = task->mm;
	if (mm)
		mmget(mm);
	task_unlock(task);
	return mm;
}

// Not built yet: files, user address spaces and futexes. The executable link (set_mm_exe_file,
// replace_mm_exe_file, get_mm_exe_file, get_task_exe_file), inspection by other tasks
// (mm_access), the hand-over of ownership (mm_update_next_owner), the release at exit and exec
// (exit_mm_release, exec_mm_release: child-TID clearing, futex wake, vfork completion) and the
// area records (vm_area_alloc, vm_area_dup, vm_area_free, __vm_area_free) stand here.
