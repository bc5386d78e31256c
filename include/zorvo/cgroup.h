/* Control groups. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void cgroup_init_early(void);
void cgroup_init(void);
__END_C

struct task_struct;
struct kernel_clone_args;

/*
 * Not built yet: control-group membership of tasks. Every task is in the one root group: a new
 * task needs no css set, the pids controller refuses nothing, and kthreadd and its children are
 * never migrated.
 */
static inline void cgroup_fork(struct task_struct *) {}
static inline int cgroup_can_fork(struct task_struct *, struct kernel_clone_args *) { return 0; }
static inline void cgroup_cancel_fork(struct task_struct *, struct kernel_clone_args *) {}
static inline void cgroup_post_fork(struct task_struct *, struct kernel_clone_args *) {}
static inline void cgroup_init_kthreadd(void) {}
static inline void cgroup_kthread_ready(void) {}
