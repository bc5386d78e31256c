/* Creating and releasing task records; the boot task. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/rwlock.h>
#include <zorvo/spinlock.h>
#include <zorvo/rwlock_types.h>
#include <zorvo/sched.h>

__BEGIN_C
/* The boot task's stack (the image's initial stack, THREAD_SIZE bytes). */
extern char init_thread_union[];
/* The boot task: PID 0, the boot CPU's idle task once the scheduler runs. */
extern struct task_struct init_task;
/* Its thread-group record and signal actions, inherited by every task it creates. */
extern struct signal_struct init_signals;
extern struct sighand_struct init_sighand;

extern rwlock_t tasklist_lock;
extern int thread_limit;
extern int thread_count;          /* protected by tasklist_lock */
extern unsigned long fork_total;  /* protected by tasklist_lock */
/* New thread-group leaders counted on the creating CPU, released ones on the releasing CPU. */
DECLARE_PER_CPU(unsigned long, process_count);
int nr_processes(void);
/* A visitor of walk_process_tree: > 0 descends into the child's group, 0 goes on, < 0 stops. */
typedef int (*proc_visitor)(struct task_struct *p, void *data);
void walk_process_tree(struct task_struct *top, proc_visitor visitor, void *data);

/*
 * Bytes of a task record, copied whole at fork. Not built yet: the FPU code, which would add
 * the processor's extended-state size at boot; the record's static size is all there is.
 */
extern unsigned int arch_task_struct_size;

void thread_stack_cache_init(void);
void fork_init(void);
void proc_caches_init(void);

struct task_struct *alloc_task_struct_node(int node);
void free_task_struct(struct task_struct *tsk);
void free_task(struct task_struct *tsk);
/* The part of task creation that gives a copy of orig a stack of its own: null on failure. */
struct task_struct *dup_task_struct(struct task_struct *orig, int node);

/* Architecture hooks of the task's life (the process code). */
int arch_dup_task_struct(struct task_struct *dst, struct task_struct *src);
void arch_release_task_struct(struct task_struct *tsk);
int copy_thread(struct task_struct *p, const struct kernel_clone_args *args);
void exit_thread(struct task_struct *tsk);
void flush_thread(void);
void release_thread(struct task_struct *dead_task);
void start_thread(struct pt_regs *regs, unsigned long new_ip, unsigned long new_sp);
void set_personality_64bit(void);
void set_personality_ia32(bool x32);
void arch_setup_new_exec(void);
unsigned long arch_align_stack(unsigned long sp);
unsigned long arch_randomize_brk(struct mm_struct *mm);
unsigned long __get_wchan(struct task_struct *p);
__noreturn void stop_this_cpu(void *dummy);
long do_arch_prctl_64(struct task_struct *task, int option, unsigned long arg2);
long do_arch_prctl_common(int option, unsigned long arg2);
long __x64_sys_arch_prctl(const struct pt_regs *regs);
void disable_TSC(void);
int get_tsc_mode(unsigned long adr);
int set_tsc_mode(unsigned int val);
void enable_cpuid(void);
void disable_cpuid(void);
void native_tss_update_io_bitmap(void);
unsigned long speculation_ctrl_update_tif(struct task_struct *tsk);
void speculation_ctrl_update(unsigned long tif);
void speculation_ctrl_update_current(void);
void speculative_store_bypass_ht_init(void);

/* Drops the references of the scheduler and the reaper; the last frees after a grace period. */
void put_task_struct_rcu_user(struct task_struct *task);
void delayed_put_task_struct(struct callback_head *rhp);
__END_C

/* The user stack pointer in the task's register frame. */
#define KSTK_ESP(task) (task_pt_regs(task)->sp)

/* Process creation: copy_process and its front ends, and the counters creation keeps. */
struct task_struct;
struct pid;
struct kernel_clone_args;
struct kmem_cache;
struct sighand_struct;
struct signal_struct;

/* Guards a task's mm, fs, files, nsproxy, comm and vfork_done against changes. */
static inline void task_lock(struct task_struct *p) { spin_lock(&p->alloc_lock); }
static inline void task_unlock(struct task_struct *p) { spin_unlock(&p->alloc_lock); }

__BEGIN_C
/* The bounds of thread_limit ("threads-max"). */
#define MIN_THREADS 600
#define MAX_THREADS 0x3fffffff

/* The "task_struct" cache, made by fork_init. */
extern struct kmem_cache *task_struct_cachep;
struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args);
pid_t kernel_clone(struct kernel_clone_args *args);
pid_t kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags);
pid_t user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags);
struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node);
struct task_struct *fork_idle(int cpu);

/* The signal records a creation made: dropped by the exit path and the record's release. */
void __cleanup_sighand(struct sighand_struct *sighand);
void free_signal_struct(struct signal_struct *sig);
void put_signal_struct(struct signal_struct *sig);

/* The exit path. */
__noreturn void do_exit(long code);
void release_task(struct task_struct *p);
__END_C
