/*
 * User namespaces and the per-user counters charged in them. A charge made for a user climbs from
 * the user's own namespace through each namespace's creator record up to the initial namespace.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/uidgid.h>

enum ucount_type {
	UCOUNT_USER_NAMESPACES,
	UCOUNT_PID_NAMESPACES,
	UCOUNT_UTS_NAMESPACES,
	UCOUNT_IPC_NAMESPACES,
	UCOUNT_NET_NAMESPACES,
	UCOUNT_MNT_NAMESPACES,
	UCOUNT_CGROUP_NAMESPACES,
	UCOUNT_TIME_NAMESPACES,
	UCOUNT_INOTIFY_INSTANCES,
	UCOUNT_INOTIFY_WATCHES,
	UCOUNT_FANOTIFY_GROUPS,
	UCOUNT_FANOTIFY_MARKS,
	UCOUNT_COUNTS,
};

enum rlimit_type {
	UCOUNT_RLIMIT_NPROC,
	UCOUNT_RLIMIT_MSGQUEUE,
	UCOUNT_RLIMIT_SIGPENDING,
	UCOUNT_RLIMIT_MEMLOCK,
	UCOUNT_RLIMIT_COUNTS,
};

struct ucounts;

/* Not built yet: user namespaces other than the initial one (creation, ID maps, sysctls); only
 * the fields the counters and credentials read. */
struct user_namespace {
	struct user_namespace *parent; /* null for the initial namespace */
	int level;
	kuid_t owner;
	kgid_t group;
	struct ucounts *ucounts; /* the creator's record in the parent; null for the initial one */
	long ucount_max[UCOUNT_COUNTS];
	long rlimit_max[UCOUNT_RLIMIT_COUNTS];
};

/* One (namespace, user) pair's counts. */
struct ucounts {
	struct ucounts *hash_next; /* protected by the table lock */
	struct user_namespace *ns;
	kuid_t uid;
	int count;                            /* atomic: references */
	long ucount[UCOUNT_COUNTS];           /* atomic: objects */
	long rlimit[UCOUNT_RLIMIT_COUNTS];    /* atomic: resource-limit charges */
};

__BEGIN_C
extern struct user_namespace init_user_ns;
/* The initial namespace's root user, charged with the boot task. */
extern struct ucounts init_ucounts;

struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid);
struct ucounts *get_ucounts(struct ucounts *ucounts);
void put_ucounts(struct ucounts *ucounts);
long inc_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v);
bool dec_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v);
long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum rlimit_type type, bool override_rlimit);
void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum rlimit_type type);
bool is_rlimit_overlimit(struct ucounts *ucounts, enum rlimit_type type, unsigned long rlimit);
__END_C

static inline long get_rlimit_value(struct ucounts *ucounts, enum rlimit_type type)
{
	return __atomic_load_n(&ucounts->rlimit[type], __ATOMIC_RELAXED);
}

/* Not built yet: user namespaces other than the initial one, which is never freed. */
static inline struct user_namespace *get_user_ns(struct user_namespace *ns) { return ns; }
static inline void put_user_ns(struct user_namespace *) {}

struct cred;
/* Not built yet: user-namespace creation; a request for a new namespace is refused. */
static inline int create_user_ns(struct cred *) { return -22; /* EINVAL */ }
