/* Capabilities: the privileges a task's credentials hold. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define CAP_CHOWN 0
#define CAP_DAC_OVERRIDE 1
#define CAP_DAC_READ_SEARCH 2
#define CAP_FOWNER 3
#define CAP_FSETID 4
#define CAP_KILL 5
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SETPCAP 8
#define CAP_FS_IMMUTABLE 9
#define CAP_NET_BIND_SERVICE 10
#define CAP_NET_BROADCAST 11
#define CAP_NET_ADMIN 12
#define CAP_NET_RAW 13
#define CAP_IPC_LOCK 14
#define CAP_IPC_OWNER 15
#define CAP_SYS_MODULE 16
#define CAP_SYS_RAWIO 17
#define CAP_SYS_CHROOT 18
#define CAP_SYS_PTRACE 19
#define CAP_SYS_PACCT 20
#define CAP_SYS_ADMIN 21
#define CAP_SYS_BOOT 22
#define CAP_SYS_NICE 23
#define CAP_SYS_RESOURCE 24
#define CAP_SYS_TIME 25
#define CAP_SYS_TTY_CONFIG 26
#define CAP_MKNOD 27
#define CAP_LEASE 28
#define CAP_AUDIT_WRITE 29
#define CAP_AUDIT_CONTROL 30
#define CAP_SETFCAP 31
#define CAP_MAC_OVERRIDE 32
#define CAP_MAC_ADMIN 33
#define CAP_SYSLOG 34
#define CAP_WAKE_ALARM 35
#define CAP_BLOCK_SUSPEND 36
#define CAP_AUDIT_READ 37
#define CAP_PERFMON 38
#define CAP_BPF 39
#define CAP_CHECKPOINT_RESTORE 40
#define CAP_LAST_CAP CAP_CHECKPOINT_RESTORE

/* A capability set: bit n is capability n. */
typedef struct {
	u64 val;
} kernel_cap_t;

#define CAP_VALID_MASK ((1ULL << (CAP_LAST_CAP + 1)) - 1)
#define CAP_EMPTY_SET ((kernel_cap_t){0})
#define CAP_FULL_SET ((kernel_cap_t){CAP_VALID_MASK})

#define cap_raised(c, flag) (((c).val & (1ULL << (flag))) != 0)
#define cap_raise(c, flag) ((c).val |= (1ULL << (flag)))
#define cap_lower(c, flag) ((c).val &= ~(1ULL << (flag)))

static inline bool cap_isclear(kernel_cap_t cap) { return cap.val == 0; }
/* Is every capability of a also in set? */
static inline bool cap_issubset(kernel_cap_t a, kernel_cap_t set) { return (a.val & ~set.val) == 0; }

struct task_struct;
struct user_namespace;

struct cred;

/* Options of a capability check. */
#define CAP_OPT_NONE 0x0
#define CAP_OPT_NOAUDIT 0x2

__BEGIN_C
/* 0 when cred holds cap in ns, else -EPERM. */
int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
/* Does the current task hold cap in ns? */
bool ns_capable(struct user_namespace *ns, int cap);
bool capable(int cap);
/* Does task t's objective credentials hold cap in the initial namespace? Writes no audit record. */
bool has_capability_noaudit(struct task_struct *t, int cap);
__END_C

