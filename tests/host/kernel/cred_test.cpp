// Credentials: ordering records by file-system identity, sharing a record with a new thread, and
// the per-user counter records they point to.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/capability.h>
#include <zorvo/cred.h>
#include <zorvo/sched.h>
#include <zorvo/user_namespace.h>

namespace {

struct Groups {
	std::unique_ptr<struct group_info, void (*)(struct group_info *)> gi{ nullptr, groups_free };
	explicit Groups(std::vector<gid_t> ids)
	{
		gi.reset(groups_alloc((int)ids.size()));
		for (size_t i = 0; i < ids.size(); i++)
			gi->gid[i] = KGIDT_INIT(ids[i]);
	}
};

static struct cred fs_cred(uid_t fsuid, gid_t fsgid, struct group_info *gi)
{
	struct cred c = {};
	c.fsuid = KUIDT_INIT(fsuid);
	c.fsgid = KGIDT_INIT(fsgid);
	c.uid = KUIDT_INIT(12345); // not part of the file-system identity
	c.group_info = gi;
	return c;
}

TEST(CredFscmp, OrdersByFsIdsThenGroups)
{
	Groups g12({ 1, 2 }), g21({ 2, 1 }), g12b({ 1, 2 }), g123({ 1, 2, 3 }), g13({ 1, 3 });
	struct {
		struct cred a, b;
		int want;
	} cases[] = {
		{ fs_cred(5, 5, g12.gi.get()), fs_cred(5, 5, g12b.gi.get()), 0 },
		{ fs_cred(4, 9, g12.gi.get()), fs_cred(5, 0, g12.gi.get()), -1 },
		{ fs_cred(0xfffffffe, 0, nullptr), fs_cred(1, 0, nullptr), 1 }, // IDs compare unsigned
		{ fs_cred(5, 6, nullptr), fs_cred(5, 5, nullptr), 1 },
		{ fs_cred(5, 5, g12.gi.get()), fs_cred(5, 5, g12.gi.get()), 0 }, // the same list
		{ fs_cred(5, 5, nullptr), fs_cred(5, 5, g12.gi.get()), -1 },
		{ fs_cred(5, 5, g12.gi.get()), fs_cred(5, 5, nullptr), 1 },
		{ fs_cred(5, 5, g12.gi.get()), fs_cred(5, 5, g123.gi.get()), -1 }, // fewer groups first
		{ fs_cred(5, 5, g12.gi.get()), fs_cred(5, 5, g21.gi.get()), -1 },  // order matters
		{ fs_cred(5, 5, g13.gi.get()), fs_cred(5, 5, g12.gi.get()), 1 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(cred_fscmp(&c.a, &c.b), c.want);
		EXPECT_EQ(cred_fscmp(&c.b, &c.a), -c.want);
	}
	struct cred same = fs_cred(1, 1, nullptr);
	EXPECT_EQ(cred_fscmp(&same, &same), 0);
}

// Another task's capability is read from its objective record, in the initial namespace; the
// subjective record it may be acting under says nothing about it.
TEST(TaskCapability, ObjectiveCredentialsDecide)
{
	struct cred holder = {}, plain = {};
	holder.user_ns = plain.user_ns = &init_user_ns;
	cap_raise(holder.cap_effective, CAP_SYSLOG);
	auto t = std::make_unique<struct task_struct>();

	t->real_cred = &holder;
	t->cred = &plain;
	EXPECT_TRUE(has_capability_noaudit(t.get(), CAP_SYSLOG));
	EXPECT_FALSE(has_capability_noaudit(t.get(), CAP_SYS_ADMIN));

	t->real_cred = &plain;
	t->cred = &holder;
	EXPECT_FALSE(has_capability_noaudit(t.get(), CAP_SYSLOG));

	t->real_cred = nullptr; // a record still being set up
	EXPECT_FALSE(has_capability_noaudit(t.get(), CAP_SYSLOG));
}

TEST(CopyCreds, ThreadSharesTheRecordAndIsCounted)
{
	struct ucounts uc = {};
	uc.ns = &init_user_ns;
	uc.count = 1;
	struct cred c = {};
	atomic_long_set(&c.usage, 2);
	c.ucounts = &uc;
	c.non_rcu = 1;
	auto child = std::make_unique<struct task_struct>();
	child->cred = child->real_cred = &c; // as copied with the task record

	ASSERT_EQ(copy_creds(child.get(), CF_THREAD | CF_SHARE_VM | CF_SHARE_SIGHAND), 0);
	EXPECT_EQ(child->cred, &c);
	EXPECT_EQ(child->real_cred, &c);
	EXPECT_EQ(atomic_long_read(&c.usage), 4);
	EXPECT_EQ(c.non_rcu, 0);
	EXPECT_EQ(uc.rlimit[UCOUNT_RLIMIT_NPROC], 1);

	exit_creds(child.get());
	EXPECT_EQ(child->cred, nullptr);
	EXPECT_EQ(child->real_cred, nullptr);
	EXPECT_EQ(atomic_long_read(&c.usage), 2);
}

TEST(Ucounts, OneRecordPerNamespaceAndUser)
{
	struct user_namespace other = {};
	struct ucounts *a = alloc_ucounts(&init_user_ns, KUIDT_INIT(1000));
	struct ucounts *b = alloc_ucounts(&init_user_ns, KUIDT_INIT(1000));
	struct ucounts *c = alloc_ucounts(&other, KUIDT_INIT(1000));
	struct ucounts *d = alloc_ucounts(&init_user_ns, KUIDT_INIT(1001));
	ASSERT_TRUE(a && c && d);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a->count, 2);
	EXPECT_NE(a, c);
	EXPECT_NE(a, d);
	put_ucounts(b);
	put_ucounts(a); // freed: a new lookup makes a fresh record
	struct ucounts *e = alloc_ucounts(&init_user_ns, KUIDT_INIT(1000));
	EXPECT_EQ(e->count, 1);
	EXPECT_EQ(e->rlimit[UCOUNT_RLIMIT_NPROC], 0);
	put_ucounts(e);
	put_ucounts(c);
	put_ucounts(d);
}

} // namespace
