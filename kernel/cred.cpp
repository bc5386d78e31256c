// Credentials: the records, their reference counts and deferred freeing, and the operations that
// prepare, install, override and release them.
//
// Only the owning task changes its own real_cred and cred, by pointer publication under RCU;
// other tasks read the pointers under RCU and take references with an increment that refuses a
// count of zero.
#include <zorvo/bug.h>
#include <zorvo/cred.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/key.h>
#include <zorvo/panic.h>
#include <zorvo/rcupdate.h>
#include <zorvo/sched.h>
#include <zorvo/sched/user.h>
#include <zorvo/slab.h>
#include <zorvo/string.h>
#include <zorvo/user_namespace.h>

static struct kmem_cache *cred_jar;

extern "C" {
// The supplementary groups of the boot task: none.
struct group_info init_groups = {.usage = ATOMIC_INIT(2), .ngroups = 0};

// The boot task's identity: root with every capability. Its two pointers hold two references,
// and one more keeps the record from ever being freed.
struct cred init_cred = {
	.usage = ATOMIC_LONG_INIT(3),
	.uid = GLOBAL_ROOT_UID,
	.gid = GLOBAL_ROOT_GID,
	.suid = GLOBAL_ROOT_UID,
	.sgid = GLOBAL_ROOT_GID,
	.euid = GLOBAL_ROOT_UID,
	.egid = GLOBAL_ROOT_GID,
	.fsuid = GLOBAL_ROOT_UID,
	.fsgid = GLOBAL_ROOT_GID,
	.securebits = 0,
	.cap_inheritable = CAP_EMPTY_SET,
	.cap_permitted = CAP_FULL_SET,
	.cap_effective = CAP_FULL_SET,
	.cap_bset = CAP_FULL_SET,
	.cap_ambient = CAP_EMPTY_SET,
	.jit_keyring = 0,
	.session_keyring = nullptr,
	.process_keyring = nullptr,
	.thread_keyring = nullptr,
	.request_key_auth = nullptr,
	.user = &root_user,
	.user_ns = &init_user_ns,
	.ucounts = &init_ucounts,
	.group_info = &init_groups,
	.non_rcu = 0,
};
}

// --- Supplementary groups -----------------------------------------------------------------

extern "C" struct group_info *groups_alloc(int gidsetsize)
{
	struct group_info *gi =
	        (struct group_info *)kmalloc(sizeof(*gi) + sizeof(kgid_t) * (size_t)gidsetsize, GFP_KERNEL_ACCOUNT);

	if (!gi)
		return nullptr;
	atomic_set(&gi->usage, 1);
	gi->ngroups = gidsetsize;
	return gi;
}

extern "C" void groups_free(struct group_info *group_info)
{
	kfree(group_info);
}

// --- Freeing ------------------------------------------------------------------------------

static void put_cred_rcu(struct callback_head *rcu)
{
	struct cred *cred = container_of(rcu, struct cred, rcu);

	if (atomic_long_read(&cred->usage) != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %ld\n", cred, atomic_long_read(&cred->usage));

	key_put(cred->session_keyring);
	key_put(cred->process_keyring);
	key_put(cred->thread_keyring);
	key_put(cred->request_key_auth);
	if (cred->group_info)
		put_group_info(cred->group_info);
	free_uid(cred->user);
	if (cred->ucounts)
		put_ucounts(cred->ucounts);
	put_user_ns(cred->user_ns);
	kmem_cache_free(cred_jar, cred);
}

extern "C" void __put_cred(struct cred *cred)
{
	BUG_ON(atomic_long_read(&cred->usage) != 0);
	// A record still installed in the caller cannot have lost its last reference.
	BUG_ON(cred == current->cred);
	BUG_ON(cred == current->real_cred);

	if (cred->non_rcu)
		put_cred_rcu(&cred->rcu);
	else
		call_rcu(&cred->rcu, put_cred_rcu);
}

extern "C" void exit_creds(struct task_struct *tsk)
{
	const struct cred *real_cred, *cred;

	real_cred = tsk->real_cred;
	tsk->real_cred = nullptr;
	cred = tsk->cred;
	tsk->cred = nullptr;
	put_cred(real_cred);
	put_cred(cred);
}

extern "C" const struct cred *get_task_cred(struct task_struct *task)
{
	const struct cred *cred;

	rcu_read_lock();
	// A count of zero means the record is on its way out and a newer one is being published.
	do {
		cred = __task_cred(task);
		BUG_ON(!cred);
	} while (!get_cred_rcu(cred));
	rcu_read_unlock();
	return cred;
}

// --- Preparing ----------------------------------------------------------------------------

extern "C" struct cred *cred_alloc_blank(void)
{
	struct cred *new_ = (struct cred *)kmem_cache_zalloc(cred_jar, GFP_KERNEL);

	if (!new_)
		return nullptr;
	atomic_long_set(&new_->usage, 1);
	return new_;
}

// A copy of old with one reference on everything it points to; ucounts is not yet referenced.
static struct cred *copy_cred_record(const struct cred *old)
{
	struct cred *new_ = (struct cred *)kmem_cache_alloc(cred_jar, GFP_KERNEL);

	if (!new_)
		return nullptr;
	memcpy(new_, old, sizeof(struct cred));
	new_->non_rcu = 0;
	atomic_long_set(&new_->usage, 1);
	get_group_info(new_->group_info);
	get_uid(new_->user);
	get_user_ns(new_->user_ns);
	return new_;
}

extern "C" struct cred *prepare_creds(void)
{
	struct cred *new_ = copy_cred_record(current->cred);

	if (!new_)
		return nullptr;
	key_get(new_->session_keyring);
	key_get(new_->process_keyring);
	key_get(new_->thread_keyring);
	key_get(new_->request_key_auth);
	new_->ucounts = get_ucounts(new_->ucounts);
	if (!new_->ucounts) {
		abort_creds(new_);
		return nullptr;
	}
	return new_;
}

extern "C" struct cred *prepare_exec_creds(void)
{
	struct cred *new_ = prepare_creds();

	if (!new_)
		return new_;
	// A new program starts without the old one's thread and process keyrings.
	key_put(new_->thread_keyring);
	new_->thread_keyring = nullptr;
	key_put(new_->process_keyring);
	new_->process_keyring = nullptr;

	new_->suid = new_->fsuid = new_->euid;
	new_->sgid = new_->fsgid = new_->egid;
	return new_;
}

extern "C" struct cred *prepare_kernel_cred(struct task_struct *daemon)
{
	const struct cred *old;
	struct cred *new_;

	if (WARN_ON_ONCE(!daemon))
		return nullptr;

	old = get_task_cred(daemon);
	new_ = copy_cred_record(old);
	if (!new_) {
		put_cred(old);
		return nullptr;
	}
	// A service acting for daemon carries none of its keys.
	new_->session_keyring = nullptr;
	new_->process_keyring = nullptr;
	new_->thread_keyring = nullptr;
	new_->request_key_auth = nullptr;
	new_->jit_keyring = KEY_REQKEY_DEFL_THREAD_KEYRING;
	new_->ucounts = get_ucounts(new_->ucounts);
	put_cred(old);
	if (!new_->ucounts) {
		abort_creds(new_);
		return nullptr;
	}
	return new_;
}

extern "C" void abort_creds(struct cred *new_)
{
	BUG_ON(atomic_long_read(&new_->usage) < 1);
	put_cred(new_);
}

extern "C" int set_cred_ucounts(struct cred *new_)
{
	struct ucounts *new_ucounts, *old_ucounts = new_->ucounts;

	// Already the right pair.
	if (old_ucounts->ns == new_->user_ns && uid_eq(old_ucounts->uid, new_->uid))
		return 0;
	new_ucounts = alloc_ucounts(new_->user_ns, new_->uid);
	if (!new_ucounts)
		return -EAGAIN;
	new_->ucounts = new_ucounts;
	put_ucounts(old_ucounts);
	return 0;
}

// --- Creation of a task -------------------------------------------------------------------

extern "C" int copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	struct cred *new_;
	int ret;

	// A thread shares its creator's record unless that holds a thread keyring of its own.
	if (!p->cred->thread_keyring && (clone_flags & CF_THREAD)) {
		p->real_cred = get_cred_many(p->cred, 2);
		inc_rlimit_ucounts(p->cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
		return 0;
	}

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;

	if (clone_flags & CF_NEW_USER_NS) {
		ret = create_user_ns(new_);
		if (ret < 0)
			goto error_put;
		ret = set_cred_ucounts(new_);
		if (ret < 0)
			goto error_put;
	}

	// The thread keyring belongs to one thread.
	if (new_->thread_keyring) {
		key_put(new_->thread_keyring);
		new_->thread_keyring = nullptr;
		if (clone_flags & CF_THREAD)
			install_thread_keyring_to_cred(new_);
	}
	// A new process gets a fresh process keyring when it asks for one.
	if (!(clone_flags & CF_THREAD)) {
		key_put(new_->process_keyring);
		new_->process_keyring = nullptr;
	}

	p->cred = p->real_cred = get_cred(new_);
	inc_rlimit_ucounts(new_->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;

error_put:
	put_cred(new_);
	return ret;
}

// --- Installing ---------------------------------------------------------------------------

// Is every capability of set permitted by old_cred also held under new_cred, counting the
// authority a namespace owner has over namespaces it created?
static bool cred_cap_issubset(const struct cred *set, const struct cred *subset)
{
	const struct user_namespace *set_ns = set->user_ns;
	const struct user_namespace *subset_ns = subset->user_ns;

	if (set_ns == subset_ns)
		return cap_issubset(subset->cap_permitted, set->cap_permitted);

	// The owner of a namespace holds every capability in it and its descendants.
	for (; subset_ns != &init_user_ns && subset_ns; subset_ns = subset_ns->parent) {
		if (subset_ns->parent == set_ns && uid_eq(subset_ns->owner, set->euid))
			return true;
	}
	return false;
}

extern "C" int commit_creds(struct cred *new_)
{
	struct task_struct *task = current;
	const struct cred *old = task->real_cred;

	BUG_ON(task->cred != old);
	BUG_ON(atomic_long_read(&new_->usage) < 1);

	get_cred(new_); // one for each pointer

	// A change of identity ends trust built on the old one.
	if (!uid_eq(old->euid, new_->euid) || !gid_eq(old->egid, new_->egid) || !uid_eq(old->fsuid, new_->fsuid) ||
	    !gid_eq(old->fsgid, new_->fsgid) || !cred_cap_issubset(old, new_)) {
		// Not built yet: address spaces' dumpable mode; it would be reset to "suid_dumpable".
		task->pdeath_signal = 0;
	}

	if (!uid_eq(new_->fsuid, old->fsuid))
		key_fsuid_changed(new_);
	if (!gid_eq(new_->fsgid, old->fsgid))
		key_fsgid_changed(new_);

	// The new owner is charged before the records are published.
	if (new_->user != old->user || new_->user_ns != old->user_ns)
		inc_rlimit_ucounts(new_->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	rcu_assign_pointer(task->real_cred, new_);
	rcu_assign_pointer(task->cred, new_);
	if (new_->user != old->user || new_->user_ns != old->user_ns)
		dec_rlimit_ucounts(old->ucounts, UCOUNT_RLIMIT_NPROC, 1);

	// Not built yet: the process-events connector; UID and GID changes would be reported here.

	// Once for the pointer, once for the caller's reference to the old record.
	put_cred_many(old, 2);
	return 0;
}

extern "C" const struct cred *override_creds(const struct cred *new_)
{
	const struct cred *old = current->cred;

	// Only the subjective record changes: how others see the task stays as it was.
	get_new_cred((struct cred *)new_);
	rcu_assign_pointer(current->cred, new_);
	return old;
}

extern "C" void revert_creds(const struct cred *old)
{
	const struct cred *override = current->cred;

	rcu_assign_pointer(current->cred, old);
	put_cred(override);
}

// --- Comparisons and file-system identity -------------------------------------------------

extern "C" int cred_fscmp(const struct cred *a, const struct cred *b)
{
	struct group_info *ga, *gb;

	if (a == b)
		return 0;
	if (uid_lt(a->fsuid, b->fsuid))
		return -1;
	if (uid_gt(a->fsuid, b->fsuid))
		return 1;
	if (gid_lt(a->fsgid, b->fsgid))
		return -1;
	if (gid_gt(a->fsgid, b->fsgid))
		return 1;

	ga = a->group_info;
	gb = b->group_info;
	if (ga == gb)
		return 0;
	if (ga == nullptr)
		return -1;
	if (gb == nullptr)
		return 1;
	if (ga->ngroups < gb->ngroups)
		return -1;
	if (ga->ngroups > gb->ngroups)
		return 1;
	for (int g = 0; g < ga->ngroups; g++) {
		if (gid_lt(ga->gid[g], gb->gid[g]))
			return -1;
		if (gid_gt(ga->gid[g], gb->gid[g]))
			return 1;
	}
	return 0;
}

// Not built yet: inodes; there is no owner to copy, so every request is refused as for an
// inode whose owner is invalid.
extern "C" int set_create_files_as(struct cred *, struct inode *)
{
	return -EINVAL;
}

// There is no security module.
extern "C" int set_security_override(struct cred *, u32)
{
	return 0;
}

extern "C" int set_security_override_from_ctx(struct cred *, const char *)
{
	return -EOPNOTSUPP;
}

extern "C" void __init cred_init(void)
{
	cred_jar = kmem_cache_create("cred", sizeof(struct cred), __alignof__(struct cred),
	                             SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}
