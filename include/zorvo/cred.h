/*
 * Task credentials. A record is immutable once published: a task changes its identity by preparing
 * a private copy, editing it and committing it; others only take references. real_cred is how
 * others see and act on a task (objective), cred what the task uses when it acts (subjective);
 * they differ only while an override is in force.
 */
#pragma once
#include <zorvo/atomic.h>
#include <zorvo/capability.h>
#include <zorvo/compiler.h>
#include <zorvo/list.h>
#include <zorvo/rcupdate.h>
#include <zorvo/types.h>
#include <zorvo/uidgid.h>

struct inode;
struct key;
struct task_struct;
struct user_namespace;
struct ucounts;
struct user_struct;

/* Supplementary groups, sorted. Not built yet: setgroups and group searches; only the shared
 * empty list of the boot task and its reference count. */
struct group_info {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};

struct cred {
	atomic_long_t usage;
	kuid_t uid;   /* real */
	kgid_t gid;
	kuid_t suid;  /* saved */
	kgid_t sgid;
	kuid_t euid;  /* effective */
	kgid_t egid;
	kuid_t fsuid; /* for file-system access */
	kgid_t fsgid;
	unsigned int securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	kernel_cap_t cap_ambient;
	unsigned char jit_keyring; /* default keyring for key requests */
	struct key *session_keyring;
	struct key *process_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	struct user_struct *user;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct group_info *group_info;
	union {
		int non_rcu; /* non-zero: may be freed without a grace period */
		struct callback_head rcu;
	};
} __attribute__((aligned(64)));

/* jit_keyring values. */
#define KEY_REQKEY_DEFL_NO_CHANGE -1
#define KEY_REQKEY_DEFL_DEFAULT 0
#define KEY_REQKEY_DEFL_THREAD_KEYRING 1

__BEGIN_C
extern struct cred init_cred;
extern struct group_info init_groups;

void cred_init(void);
struct cred *prepare_creds(void);
int commit_creds(struct cred *new_);
void abort_creds(struct cred *new_);
const struct cred *override_creds(const struct cred *new_);
void revert_creds(const struct cred *old);
const struct cred *get_task_cred(struct task_struct *task);
struct cred *prepare_kernel_cred(struct task_struct *daemon);
struct cred *prepare_exec_creds(void);
struct cred *cred_alloc_blank(void);
int copy_creds(struct task_struct *p, unsigned long clone_flags);
void exit_creds(struct task_struct *tsk);
int set_cred_ucounts(struct cred *new_);
int cred_fscmp(const struct cred *a, const struct cred *b);
int set_create_files_as(struct cred *new_, struct inode *inode);
int set_security_override(struct cred *new_, u32 secid);
int set_security_override_from_ctx(struct cred *new_, const char *secctx);
void __put_cred(struct cred *cred);

struct group_info *groups_alloc(int gidsetsize);
void groups_free(struct group_info *group_info);
__END_C

static inline struct group_info *get_group_info(struct group_info *gi)
{
	atomic_inc(&gi->usage);
	return gi;
}

static inline void put_group_info(struct group_info *gi)
{
	if (atomic_dec_and_test(&gi->usage))
		groups_free(gi);
}

static inline struct cred *get_new_cred_many(struct cred *cred, int nr)
{
	atomic_long_add(nr, &cred->usage);
	return cred;
}

static inline struct cred *get_new_cred(struct cred *cred) { return get_new_cred_many(cred, 1); }

/* A reference to a published record. */
static inline const struct cred *get_cred_many(const struct cred *cred, int nr)
{
	struct cred *nonconst_cred = (struct cred *)cred;

	if (!cred)
		return cred;
	nonconst_cred->non_rcu = 0;
	return get_new_cred_many(nonconst_cred, nr);
}

static inline const struct cred *get_cred(const struct cred *cred) { return get_cred_many(cred, 1); }

/* A reference under RCU: refused (null) when the record is already on its way to being freed. */
static inline const struct cred *get_cred_rcu(const struct cred *cred)
{
	struct cred *nonconst_cred = (struct cred *)cred;

	if (!cred)
		return nullptr;
	if (!atomic_long_inc_not_zero(&nonconst_cred->usage))
		return nullptr;
	nonconst_cred->non_rcu = 0;
	return cred;
}

static inline void put_cred_many(const struct cred *cred, int nr)
{
	struct cred *c = (struct cred *)cred;

	if (c && atomic_long_sub_and_test(nr, &c->usage))
		__put_cred(c);
}

static inline void put_cred(const struct cred *cred) { put_cred_many(cred, 1); }

/* The current task's subjective and objective records, and the IDs read from them. */
#define current_cred() rcu_dereference_protected(current->cred, 1)
#define current_real_cred() rcu_dereference_protected(current->real_cred, 1)
#define current_cred_xxx(xxx) (current_cred()->xxx)
#define current_uid() (current_cred_xxx(uid))
#define current_gid() (current_cred_xxx(gid))
#define current_euid() (current_cred_xxx(euid))
#define current_egid() (current_cred_xxx(egid))
#define current_suid() (current_cred_xxx(suid))
#define current_sgid() (current_cred_xxx(sgid))
#define current_fsuid() (current_cred_xxx(fsuid))
#define current_fsgid() (current_cred_xxx(fsgid))
#define current_cap() (current_cred_xxx(cap_effective))
#define current_user() (current_cred_xxx(user))
#define current_ucounts() (current_cred_xxx(ucounts))
#define current_user_ns() (current_cred_xxx(user_ns))

/* Another task's objective record, read under RCU. */
#define __task_cred(task) rcu_dereference((task)->real_cred)
