/* Per-user records: what one user ID owns across its tasks. */
#pragma once
#include <zorvo/atomic.h>
#include <zorvo/compiler.h>
#include <zorvo/uidgid.h>

/* Not built yet: the per-user hash table, its cache and the user's counters other than the
 * reference count; every task belongs to the root user. */
struct user_struct {
	atomic_t __count; /* references */
	kuid_t uid;
};

__BEGIN_C
extern struct user_struct root_user;
__END_C

static inline struct user_struct *get_uid(struct user_struct *u)
{
	atomic_inc(&u->__count);
	return u;
}

/* Not built yet: per-user records other than root_user, which is never freed. */
static inline void free_uid(struct user_struct *u)
{
	if (u)
		atomic_dec(&u->__count);
}
