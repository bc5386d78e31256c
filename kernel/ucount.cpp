// Per-user counters: one record per (user namespace, user ID) pair, found through a hash table.
// Resource-limit charges climb from the pair's record through each namespace's creator record.
#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <zorvo/slab.h>
#include <zorvo/spinlock.h>
#include <zorvo/user_namespace.h>

extern "C" {
// Not built yet: user-namespace creation and the sysctls that set these maxima; fork_init sets
// the initial namespace's.
struct user_namespace init_user_ns = {
	.parent = nullptr,
	.level = 0,
	.owner = GLOBAL_ROOT_UID,
	.group = GLOBAL_ROOT_GID,
	.ucounts = nullptr,
	.ucount_max = {},
	.rlimit_max = {S64_MAX, S64_MAX, S64_MAX, S64_MAX},
};

struct ucounts init_ucounts = {
	.hash_next = nullptr,
	.ns = &init_user_ns,
	.uid = GLOBAL_ROOT_UID,
	.count = 1,
	.ucount = {},
	.rlimit = {},
};
}

#define UCOUNTS_HASHTABLE_BITS 10
static struct ucounts *ucounts_hashtable[1 << UCOUNTS_HASHTABLE_BITS]; // protected by ucounts_lock
static DEFINE_SPINLOCK(ucounts_lock);

static struct ucounts **ucounts_hashentry(struct user_namespace *ns, kuid_t uid)
{
	const u64 key = (u64)(unsigned long)ns + __kuid_val(uid);

	return &ucounts_hashtable[(key * 0x61C8864680B583EBULL) >> (64 - UCOUNTS_HASHTABLE_BITS)];
}

static struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid, struct ucounts **head)
{
	for (struct ucounts *u = *head; u; u = u->hash_next)
		if (u->ns == ns && uid_eq(u->uid, uid))
			return u;
	return nullptr;
}

static void hlist_add_ucounts(struct ucounts *ucounts)
{
	struct ucounts **head = ucounts_hashentry(ucounts->ns, ucounts->uid);
	unsigned long flags;

	spin_lock_irqsave(&ucounts_lock, flags);
	ucounts->hash_next = *head;
	*head = ucounts;
	spin_unlock_irqrestore(&ucounts_lock, flags);
}

// The boot task's owner: the root user of the initial namespace, charged with one process.
static int __init user_namespace_sysctl_init(void)
{
	// Not built yet: sysctls; the "user" directory and its max_*_namespaces entries.
	hlist_add_ucounts(&init_ucounts);
	inc_rlimit_ucounts(&init_ucounts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;
}
subsys_initcall(user_namespace_sysctl_init);

extern "C" struct ucounts *get_ucounts(struct ucounts *ucounts)
{
	if (__atomic_add_fetch(&ucounts->count, 1, __ATOMIC_RELAXED) <= 0) {
		put_ucounts(ucounts);
		return nullptr;
	}
	return ucounts;
}

extern "C" struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct ucounts **head = ucounts_hashentry(ns, uid);
	struct ucounts *ucounts, *fresh;
	unsigned long flags;

	spin_lock_irqsave(&ucounts_lock, flags);
	ucounts = find_ucounts(ns, uid, head);
	spin_unlock_irqrestore(&ucounts_lock, flags);
	if (ucounts)
		return get_ucounts(ucounts);

	fresh = (struct ucounts *)kzalloc(sizeof(*fresh), GFP_KERNEL);
	if (!fresh)
		return nullptr;
	fresh->ns = ns;
	fresh->uid = uid;
	fresh->count = 1;

	spin_lock_irqsave(&ucounts_lock, flags);
	ucounts = find_ucounts(ns, uid, head);
	if (!ucounts) {
		fresh->hash_next = *head;
		*head = fresh;
		get_user_ns(ns);
		spin_unlock_irqrestore(&ucounts_lock, flags);
		return fresh;
	}
	spin_unlock_irqrestore(&ucounts_lock, flags);
	kfree(fresh);
	return get_ucounts(ucounts);
}

extern "C" void put_ucounts(struct ucounts *ucounts)
{
	unsigned long flags;

	// Decrement and unlink under the lock, so a lookup cannot revive a record being freed.
	spin_lock_irqsave(&ucounts_lock, flags);
	if (__atomic_sub_fetch(&ucounts->count, 1, __ATOMIC_ACQ_REL) != 0) {
		spin_unlock_irqrestore(&ucounts_lock, flags);
		return;
	}
	for (struct ucounts **pp = ucounts_hashentry(ucounts->ns, ucounts->uid); *pp; pp = &(*pp)->hash_next) {
		if (*pp == ucounts) {
			*pp = ucounts->hash_next;
			break;
		}
	}
	spin_unlock_irqrestore(&ucounts_lock, flags);
	// The static boot record is never dropped to zero: it carries the boot task's reference.
	if (WARN_ON_ONCE(ucounts == &init_ucounts))
		return;
	put_user_ns(ucounts->ns);
	kfree(ucounts);
}

// The bound at the first level is the largest long; higher levels are bounded by the maximum the
// namespace below sets.
extern "C" long inc_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	long ret = 0;
	long max = S64_MAX;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		const long nv = __atomic_add_fetch(&iter->rlimit[type], v, __ATOMIC_RELAXED);

		if (nv < 0 || nv > max)
			ret = S64_MAX;
		else if (iter == ucounts)
			ret = nv;
		max = READ_ONCE(iter->ns->rlimit_max[type]);
	}
	return ret;
}

extern "C" bool dec_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	long new_val = -1;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		const long dec = __atomic_sub_fetch(&iter->rlimit[type], v, __ATOMIC_RELAXED);

		WARN_ON_ONCE(dec < 0);
		if (iter == ucounts)
			new_val = dec;
	}
	return new_val == 0;
}

// Undoes one charge at each level from ucounts up to (not including) last, dropping the reference
// a level took when its count became 1.
static void do_dec_rlimit_put_ucounts(struct ucounts *ucounts, struct ucounts *last, enum rlimit_type type)
{
	struct ucounts *iter, *next;

	for (iter = ucounts; iter != last; iter = next) {
		const long dec = __atomic_sub_fetch(&iter->rlimit[type], 1, __ATOMIC_RELAXED);

		WARN_ON_ONCE(dec < 0);
		next = iter->ns->ucounts;
		if (dec == 0)
			put_ucounts(iter);
	}
}

extern "C" void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum rlimit_type type)
{
	do_dec_rlimit_put_ucounts(ucounts, nullptr, type);
}

extern "C" long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum rlimit_type type, bool override_rlimit)
{
	long max = S64_MAX; // the first level is bounded by the caller's own limit, tested by the caller
	long ret = 0;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		const long nv = __atomic_add_fetch(&iter->rlimit[type], 1, __ATOMIC_RELAXED);

		if (nv < 0 || nv > max)
			goto dec_unwind;
		if (iter == ucounts)
			ret = nv;
		if (!override_rlimit)
			max = READ_ONCE(iter->ns->rlimit_max[type]);
		// The first charge at a level pins that level's record.
		if (nv == 1 && !get_ucounts(iter))
			goto dec_unwind;
		continue;
dec_unwind:
		__atomic_sub_fetch(&iter->rlimit[type], 1, __ATOMIC_RELAXED);
		do_dec_rlimit_put_ucounts(ucounts, iter, type);
		return 0;
	}
	return ret;
}

extern "C" bool is_rlimit_overlimit(struct ucounts *ucounts, enum rlimit_type type, unsigned long rlimit)
{
	long max = rlimit > (unsigned long)S64_MAX ? S64_MAX : (long)rlimit;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		const long val = get_rlimit_value(iter, type);

		if (val < 0 || val > max)
			return true;
		max = READ_ONCE(iter->ns->rlimit_max[type]);
	}
	return false;
}
