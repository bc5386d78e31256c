/* Process-ID namespaces: each has its own numbers, its init (child_reaper) and its parent. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/idr.h>
#include <zorvo/pid.h>
#include <zorvo/types.h>

struct kmem_cache;
struct user_namespace;

struct pid_namespace {
	struct idr idr;                   /* number -> pid; protected by the allocator lock */
	unsigned int pid_allocated;       /* numbers in use, plus PIDNS_ADDING; allocator lock */
	struct task_struct *child_reaper; /* the namespace's init */
	struct kmem_cache *pid_cachep;
	unsigned int level;
	struct pid_namespace *parent;
	struct user_namespace *user_ns;
	refcount_t ns_count;
};

__BEGIN_C
extern struct pid_namespace init_pid_ns;
__END_C

/* Not built yet: process-ID namespaces other than the initial one, which is never freed. */
static inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns) { return ns; }
static inline void put_pid_ns(struct pid_namespace *) {}
