/* The memory side of tasks: the allocation scope a task has entered. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Not built yet: allocation scopes (no I/O, no file system) of tasks; flags pass unchanged. */
static inline gfp_t current_gfp_context(gfp_t flags) { return flags; }

/* ---- Address-space references ---------------------------------------------------------------- */
#include <zorvo/atomic.h>
#include <zorvo/mm_types.h>

struct task_struct;

__BEGIN_C
struct mm_struct *mm_alloc(void);
void __mmdrop(struct mm_struct *mm);
void mmput(struct mm_struct *mm);
void mmput_async(struct mm_struct *mm);
void mmdrop_async(struct mm_struct *mm);
struct mm_struct *get_task_mm(struct task_struct *task);
void mm_cache_init(void);
__END_C

/* A reference to the record (not to the space's contents): kernel threads borrowing it take one. */
static inline void mmgrab(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_count);
}

static inline void mmdrop(struct mm_struct *mm)
{
	/* The last reference: nobody can see the record any more. */
	if (unlikely(atomic_dec_and_test(&mm->mm_count)))
		__mmdrop(mm);
}

/* A user of the space: its mappings stay until the last user goes (mmput). */
static inline void mmget(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_users);
}

static inline bool mmget_not_zero(struct mm_struct *mm)
{
	int users = atomic_read(&mm->mm_users);

	while (users)
		if (atomic_try_cmpxchg(&mm->mm_users, &users, users + 1))
			return true;
	return false;
}
