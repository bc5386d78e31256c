/*
 * Kernel threads: created by kthreadd on request, started stopped, configured by their creator,
 * then woken; ended and suspended cooperatively (stop and park requests the thread polls).
 */
#pragma once
#include <stdarg.h>
#include <zorvo/compiler.h>
#include <zorvo/completion.h>
#include <zorvo/cpumask.h>
#include <zorvo/err.h>
#include <zorvo/types.h>

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

struct task_struct;
struct mm_struct;
struct cgroup_subsys_state;

/* Bits of kthread::flags, changed with atomic bit operations. */
enum kthread_bits {
	KTHREAD_IS_PER_CPU = 0,
	KTHREAD_SHOULD_STOP,
	KTHREAD_SHOULD_PARK,
};

/* One per kernel thread, reached from the task's worker_private. */
struct kthread {
	unsigned long flags;
	unsigned int cpu;
	int result;
	int (*threadfn)(void *);
	void *data;
	struct completion parked;
	struct completion exited;
	struct cgroup_subsys_state *blkcg_css;
	/* The whole formatted name; comm keeps only its first TASK_COMM_LEN - 1 characters. */
	char *full_name;
};

__BEGIN_C
/* Process 2, which forks every kernel thread. */
extern struct task_struct *kthreadd_thread;

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
                                           const char *namefmt, ...) __printf(4, 5);
struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
                                             const char *namefmt, va_list args);
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
                                          const char *namefmt);
int kthreadd(void *unused);
int kthread(void *_create);
bool set_kthread_struct(struct task_struct *p);
void free_kthread_struct(struct task_struct *k);
int tsk_fork_get_node(struct task_struct *tsk);

int kthread_stop(struct task_struct *k);
int kthread_stop_put(struct task_struct *k);
int kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
void kthread_bind(struct task_struct *k, unsigned int cpu);
void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask);
void __kthread_bind(struct task_struct *p, unsigned int cpu, unsigned int state);
void kthread_set_per_cpu(struct task_struct *k, int cpu);
bool kthread_is_per_cpu(struct task_struct *k);

bool kthread_should_stop(void);
bool kthread_should_park(void);
bool kthread_should_stop_or_park(void);
bool kthread_freezable_should_stop(bool *was_frozen);
void kthread_parkme(void);
__noreturn void kthread_exit(long result);
__noreturn void kthread_complete_and_exit(struct completion *comp, long code);
void kthread_use_mm(struct mm_struct *mm);
void kthread_unuse_mm(struct mm_struct *mm);
void kthread_associate_blkcg(struct cgroup_subsys_state *css);
struct cgroup_subsys_state *kthread_blkcg(void);

int (*kthread_func(struct task_struct *k))(void *);
void *kthread_data(struct task_struct *k);
void *kthread_probe_data(struct task_struct *k);
void get_kthread_comm(char *buf, size_t buf_size, struct task_struct *tsk);
__END_C

#define kthread_create(threadfn, data, namefmt, ...)                                                  \
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, ##__VA_ARGS__)

/* Creates and wakes a thread: an error pointer or the running thread. */
#define kthread_run(threadfn, data, namefmt, ...)                                                     \
	({                                                                                            \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__);     \
		if (!IS_ERR(__k))                                                                     \
			wake_up_process(__k);                                                         \
		__k;                                                                                  \
	})
