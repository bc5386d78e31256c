/*
 * Signal sets, the fixed sets that give each signal its default behaviour, and the queue
 * primitives every part of signal handling builds on.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/sched.h>
#include <zorvo/signal_types.h>
#include <zorvo/string.h>
#include <zorvo/types.h>

struct task_struct;

#ifdef ZORVO_HOST
#undef sigmask /* the C library's deprecated macro */
#endif

/* --- Sets ------------------------------------------------------------------------------------ */

static constexpr inline unsigned long sigmask(int sig) { return 1UL << (sig - 1); }

/* Valid numbers are 0 (checks only) to _NSIG, taken as unsigned. */
static inline int valid_signal(unsigned long sig) { return sig <= _NSIG ? 1 : 0; }

static inline void sigaddset(sigset_t *set, int sig) { set->sig[0] |= sigmask(sig); }
static inline void sigdelset(sigset_t *set, int sig) { set->sig[0] &= ~sigmask(sig); }
static inline int sigismember(const sigset_t *set, int sig) { return (set->sig[0] & sigmask(sig)) != 0; }
static inline void sigaddsetmask(sigset_t *set, unsigned long mask) { set->sig[0] |= mask; }
static inline void sigdelsetmask(sigset_t *set, unsigned long mask) { set->sig[0] &= ~mask; }
static inline int sigtestsetmask(const sigset_t *set, unsigned long mask) { return (set->sig[0] & mask) != 0; }
static inline int sigisemptyset(const sigset_t *set) { return set->sig[0] == 0; }
static inline bool sigequalsets(const sigset_t *a, const sigset_t *b) { return a->sig[0] == b->sig[0]; }
static inline void sigemptyset(sigset_t *set) { set->sig[0] = 0; }
static inline void sigfillset(sigset_t *set) { set->sig[0] = ~0UL; }
static inline void siginitset(sigset_t *set, unsigned long mask) { set->sig[0] = mask; }
static inline void siginitsetinv(sigset_t *set, unsigned long mask) { set->sig[0] = ~mask; }
static inline void sigorsets(sigset_t *r, const sigset_t *a, const sigset_t *b) { r->sig[0] = a->sig[0] | b->sig[0]; }
static inline void sigandsets(sigset_t *r, const sigset_t *a, const sigset_t *b) { r->sig[0] = a->sig[0] & b->sig[0]; }
static inline void sigandnsets(sigset_t *r, const sigset_t *a, const sigset_t *b) { r->sig[0] = a->sig[0] & ~b->sig[0]; }
static inline void signotset(sigset_t *set) { set->sig[0] = ~set->sig[0]; }

static inline void init_sigpending(struct sigpending *sig)
{
	sigemptyset(&sig->signal);
	INIT_LIST_HEAD(&sig->list);
}

/* --- Fixed sets (masks over the standard signals) ---------------------------------------------- */

#define SIG_KERNEL_ONLY_MASK (sigmask(SIGKILL) | sigmask(SIGSTOP))
#define SIG_KERNEL_STOP_MASK (sigmask(SIGSTOP) | sigmask(SIGTSTP) | sigmask(SIGTTIN) | sigmask(SIGTTOU))
#define SIG_KERNEL_IGNORE_MASK (sigmask(SIGCONT) | sigmask(SIGCHLD) | sigmask(SIGWINCH) | sigmask(SIGURG))
#define SIG_KERNEL_COREDUMP_MASK                                                                      \
	(sigmask(SIGQUIT) | sigmask(SIGILL) | sigmask(SIGTRAP) | sigmask(SIGABRT) | sigmask(SIGFPE) |  \
	 sigmask(SIGSEGV) | sigmask(SIGBUS) | sigmask(SIGSYS) | sigmask(SIGXCPU) | sigmask(SIGXFSZ))
#define SYNCHRONOUS_MASK                                                                              \
	(sigmask(SIGSEGV) | sigmask(SIGBUS) | sigmask(SIGILL) | sigmask(SIGTRAP) | sigmask(SIGFPE) |   \
	 sigmask(SIGSYS))
#define SIG_SPECIFIC_SICODES_MASK                                                                     \
	(sigmask(SIGILL) | sigmask(SIGFPE) | sigmask(SIGSEGV) | sigmask(SIGBUS) | sigmask(SIGTRAP) |   \
	 sigmask(SIGCHLD) | sigmask(SIGPOLL) | sigmask(SIGSYS))

/* Real-time signals belong to no fixed set. */
#define siginmask(sig, mask) ((sig) > 0 && (sig) < SIGRTMIN && (sigmask(sig) & (mask)))
#define sig_kernel_only(sig) siginmask(sig, SIG_KERNEL_ONLY_MASK)
#define sig_kernel_coredump(sig) siginmask(sig, SIG_KERNEL_COREDUMP_MASK)
#define sig_kernel_ignore(sig) siginmask(sig, SIG_KERNEL_IGNORE_MASK)
#define sig_kernel_stop(sig) siginmask(sig, SIG_KERNEL_STOP_MASK)
#define sig_specific_sicodes(sig) siginmask(sig, SIG_SPECIFIC_SICODES_MASK)

/* Handler values beyond SIG_DFL and SIG_IGN: a kernel thread admitting only forced instances. */
#define KTHREAD_SIG_KERNEL ((__sighandler_t)3)

/* sa_flags user space may set; SA_IMMUTABLE is the kernel's own. */
#define UAPI_SA_FLAGS                                                                                 \
	(SA_NOCLDSTOP | SA_NOCLDWAIT | SA_SIGINFO | SA_EXPOSE_TAGBITS | SA_RESTORER | SA_ONSTACK |      \
	 SA_RESTART | SA_NODEFER | SA_RESETHAND)
#define SA_IMMUTABLE 0x00800000U

/* --- Records ----------------------------------------------------------------------------------- */

static inline void clear_siginfo(kernel_siginfo_t *info) { memset(info, 0, sizeof(*info)); }
static inline void copy_siginfo(kernel_siginfo_t *to, const kernel_siginfo_t *from) { memcpy(to, from, sizeof(*to)); }

__BEGIN_C
enum siginfo_layout siginfo_layout(unsigned int sig, int si_code);

void signals_init(void);
struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp_flags, int override_rlimit,
                                  const unsigned int sigqueue_flags);
struct sigqueue *sigqueue_alloc(void);
void sigqueue_free(struct sigqueue *q);
void __sigqueue_free(struct sigqueue *q);
void flush_sigqueue(struct sigpending *queue);
void flush_sigqueue_mask(sigset_t *mask, struct sigpending *s);
void flush_signals(struct task_struct *t);
void flush_itimer_signals(void);
void flush_signal_handlers(struct task_struct *t, int force_default);
void ignore_signals(struct task_struct *t);
void recalc_sigpending(void);
bool recalc_sigpending_and_wake(struct task_struct *t);
void calculate_sigpending(void);
int next_signal(struct sigpending *pending, sigset_t *mask);
void collect_signal(int sig, struct sigpending *list, kernel_siginfo_t *info, bool *resched_timer);
int dequeue_signal(sigset_t *mask, kernel_siginfo_t *info, enum pid_type *type);
void signal_wake_up_state(struct task_struct *t, unsigned int state);
bool unhandled_signal(struct task_struct *tsk, int sig);
void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset);
void set_current_blocked(sigset_t *newset);
void __set_current_blocked(const sigset_t *newset);
void retarget_shared_pending(struct task_struct *tsk, sigset_t *which);
bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask);
void task_clear_jobctl_trapping(struct task_struct *task);
void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask);
/* Does a record from user space have a layout the kernel knows? If not, its 80 bytes after the
 * 48 copied must be zero for it to be accepted. */
bool known_siginfo_layout(unsigned int sig, int si_code);
__END_C
