// The process-ID allocator: numbers per namespace level, the cyclic cursor with its reserved
// range, requested IDs and their checks, a dying namespace, failed first processes, and lookups
// and translations through attached tasks.
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/capability.h>
#include <zorvo/err.h>
#include <zorvo/pid.h>
#include <zorvo/pid_namespace.h>
#include <zorvo/radix-tree.h>
#include <zorvo/sched/signal.h>
#include <zorvo/slab.h>
#include <zorvo/user_namespace.h>
#include "kmem_cache.h"

// The capability check of requested IDs: what the test says the caller holds.
static bool caller_privileged = true;
extern "C" bool ns_capable(struct user_namespace *, int cap)
{
	return caller_privileged && (cap == CAP_CHECKPOINT_RESTORE || cap == CAP_SYS_ADMIN);
}
struct user_namespace init_user_ns;

struct Ns {
	struct pid_namespace ns = {};
	explicit Ns(Ns *parent = nullptr)
	{
		idr_init(&ns.idr);
		ns.pid_allocated = PIDNS_ADDING;
		ns.parent = parent ? &parent->ns : nullptr;
		ns.level = parent ? parent->ns.level + 1 : 0;
		ns.user_ns = &init_user_ns;
		// One cache per depth, sized for that many levels, made once.
		static struct kmem_cache *caches[4];
		if (!caches[ns.level])
			caches[ns.level] = kmem_cache_create("pid-test", sizeof(struct pid) + ns.level * sizeof(struct upid),
			                                     8, 0, nullptr);
		ns.pid_cachep = caches[ns.level];
	}
	~Ns() { idr_destroy(&ns.idr); }
};

class NodeCacheEnv : public ::testing::Environment {
public:
	void SetUp() override { radix_tree_init(); }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new NodeCacheEnv);

class PidTest : public ::testing::Test {
protected:
	int saved_max = pid_max;
	std::vector<struct pid *> live;
	std::vector<std::unique_ptr<Ns>> spaces;
	Ns &mk(Ns *parent = nullptr)
	{
		spaces.push_back(std::make_unique<Ns>(parent));
		return *spaces.back();
	}
	void TearDown() override
	{
		for (struct pid *p : live)
			free_pid(p);
		live.clear();
		spaces.clear();
		pid_max = saved_max;
		caller_privileged = true;
	}
	struct pid *alloc(Ns &ns, std::vector<pid_t> set_tid = {})
	{
		struct pid *p = alloc_pid(&ns.ns, set_tid.empty() ? nullptr : set_tid.data(), set_tid.size());
		if (!IS_ERR(p))
			live.push_back(p);
		return p;
	}
	void release(struct pid *p)
	{
		live.erase(std::find(live.begin(), live.end(), p));
		free_pid(p);
	}
};

TEST_F(PidTest, NumbersRiseThenWrapAboveTheReservedRange)
{
	Ns &ns = mk();
	pid_max = 310;
	// Before any wrap the allocator starts at 1 and goes up.
	for (int want = 1; want < 305; want++) {
		struct pid *p = alloc(ns);
		ASSERT_FALSE(IS_ERR(p));
		ASSERT_EQ(pid_nr(p), want);
		ASSERT_EQ(pid_nr_ns(p, &ns.ns), want);
	}
	// Free some reserved and some ordinary numbers.
	for (struct pid *p : std::vector<struct pid *>(live))
		if (pid_nr(p) == 2 || pid_nr(p) == 5 || pid_nr(p) == 301 || pid_nr(p) == 302)
			release(p);
	// The cursor runs on to pid_max - 1, then wraps to 300: 2 and 5 are never handed out again.
	std::vector<int> got;
	for (int i = 0; i < 7; i++) {
		struct pid *p = alloc(ns);
		if (IS_ERR(p)) {
			got.push_back((int)PTR_ERR(p));
			break;
		}
		got.push_back(pid_nr(p));
	}
	EXPECT_EQ(got, (std::vector<int>{ 305, 306, 307, 308, 309, 301, 302 }));
	// The range is full now: no space is "try again".
	EXPECT_EQ(PTR_ERR(alloc(ns)), -EAGAIN);
	EXPECT_EQ(ns.ns.pid_allocated, PIDNS_ADDING | (unsigned)live.size());
}

TEST_F(PidTest, LookupsFollowAllocationAndFree)
{
	Ns &ns = mk();
	struct pid *a = alloc(ns), *b = alloc(ns), *c = alloc(ns);
	EXPECT_EQ(find_pid_ns(2, &ns.ns), b);
	EXPECT_EQ(find_pid_ns(4, &ns.ns), nullptr);
	release(b);
	EXPECT_EQ(find_pid_ns(2, &ns.ns), nullptr);
	// The smallest number at or above.
	EXPECT_EQ(find_ge_pid(2, &ns.ns), c);
	EXPECT_EQ(find_ge_pid(1, &ns.ns), a);
	EXPECT_EQ(find_ge_pid(4, &ns.ns), nullptr);
	// A held reference keeps the record after its number went.
	get_pid(c);
	release(c);
	EXPECT_EQ(find_pid_ns(3, &ns.ns), nullptr);
	EXPECT_EQ(pid_nr(c), 3);
	put_pid(c);
	put_pid(nullptr);
}

TEST_F(PidTest, OneNumberPerLevelAndTranslationBetweenNamespaces)
{
	Ns &root = mk(), &child = mk(&root), &sibling = mk(&root), &grandchild = mk(&child);
	for (int i = 0; i < 9; i++)
		alloc(root); // root numbers 1..9 are taken
	struct pid *p = alloc(grandchild);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(p->level, 2u);
	EXPECT_EQ(pid_nr_ns(p, &grandchild.ns), 1);
	EXPECT_EQ(pid_nr_ns(p, &child.ns), 1);
	EXPECT_EQ(pid_nr_ns(p, &root.ns), 10);
	EXPECT_EQ(pid_nr(p), 10);
	EXPECT_EQ(ns_of_pid(p), &grandchild.ns);
	EXPECT_EQ(find_pid_ns(1, &child.ns), p);

	struct pid *q = alloc(child);
	EXPECT_EQ(pid_nr_ns(q, &child.ns), 2);
	// Not visible: a deeper namespace, or a sibling at the same depth.
	EXPECT_EQ(pid_nr_ns(q, &grandchild.ns), 0);
	EXPECT_EQ(pid_nr_ns(q, &sibling.ns), 0);
	EXPECT_EQ(pid_nr_ns(nullptr, &root.ns), 0);
	EXPECT_EQ(pid_nr_ns(q, nullptr), 0);
	EXPECT_EQ(child.ns.pid_allocated, PIDNS_ADDING | 2);
	EXPECT_EQ(root.ns.pid_allocated, PIDNS_ADDING | 11);
}

TEST_F(PidTest, RequestedIdsAreChecked)
{
	Ns &root = mk(), &child = mk(&root);
	struct task_struct reaper_stand_in;
	root.ns.child_reaper = &reaper_stand_in;
	for (int i = 0; i < 5; i++)
		alloc(root);
	struct {
		std::vector<pid_t> set_tid;
		bool privileged;
		long err;
	} cases[] = {
		{ { 1, 20, 30 }, true, -EINVAL },  // more IDs than levels
		{ { 5 }, true, -EINVAL },          // the child namespace has no init yet
		{ { 1, 0 }, true, -EINVAL },       // below 1
		{ { 1, 400000000 }, true, -EINVAL }, // not below pid_max
		{ { 1, 3 }, true, -EEXIST },       // taken in the parent
		{ { 1 }, false, -EPERM },          // the capability is missing
	};
	for (auto &c : cases) {
		caller_privileged = c.privileged;
		EXPECT_EQ(PTR_ERR(alloc(child, c.set_tid)), c.err) << c.set_tid.size() << " " << c.set_tid[0];
		// Nothing stays allocated after a failure.
		EXPECT_EQ(child.ns.pid_allocated, PIDNS_ADDING);
		EXPECT_EQ(root.ns.pid_allocated, PIDNS_ADDING | 5);
		EXPECT_EQ(find_pid_ns(1, &child.ns), nullptr);
	}
	caller_privileged = true;
	struct pid *p = alloc(child, { 1, 77 });
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(pid_nr_ns(p, &child.ns), 1);
	EXPECT_EQ(pid_nr(p), 77);
	// With an init, other numbers may be requested; fewer IDs than levels leave the rest free.
	child.ns.child_reaper = &reaper_stand_in;
	struct pid *q = alloc(child, { 40 });
	ASSERT_FALSE(IS_ERR(q));
	EXPECT_EQ(pid_nr_ns(q, &child.ns), 40);
	EXPECT_EQ(pid_nr(q), 6);
	EXPECT_EQ(PTR_ERR(alloc(child, { 40 })), -EEXIST);
}

TEST_F(PidTest, FailedFirstProcessLetsTheNextOneBeNumberOne)
{
	Ns &root = mk(), &child = mk(&root);
	pid_max = 4;
	for (int i = 0; i < 3; i++)
		alloc(root); // the parent's range is full
	// The child's level gets number 1, then the parent's level fails: all undone.
	EXPECT_EQ(PTR_ERR(alloc(child)), -EAGAIN);
	EXPECT_EQ(find_pid_ns(1, &child.ns), nullptr);
	release(live.front()); // room again in the parent
	struct pid *p = alloc(child);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(pid_nr_ns(p, &child.ns), 1);
	// The first process of the namespace goes away: the count drops to zero, adding bit and all.
	release(p);
	EXPECT_EQ(child.ns.pid_allocated, 0u);
}

TEST_F(PidTest, DyingNamespaceRefusesNewNumbers)
{
	Ns &root = mk(), &child = mk(&root);
	struct pid *first = alloc(child);
	ASSERT_FALSE(IS_ERR(first));
	disable_pid_allocation(&child.ns);
	EXPECT_EQ(PTR_ERR(alloc(child)), -ENOMEM);
	EXPECT_EQ(root.ns.pid_allocated, PIDNS_ADDING | 1);
	EXPECT_EQ(find_pid_ns(2, &root.ns), nullptr);
	// The parent still accepts numbers.
	EXPECT_FALSE(IS_ERR(alloc(root)));
}

TEST_F(PidTest, AllocationFailureOfTheRecord)
{
	Ns &ns = mk();
	zorvo_host_kmem_cache_should_fail = [](struct kmem_cache *, gfp_t) { return true; };
	struct pid *p = alloc_pid(&ns.ns, nullptr, 0);
	zorvo_host_kmem_cache_should_fail = nullptr;
	EXPECT_EQ(PTR_ERR(p), -ENOMEM);
	EXPECT_EQ(ns.ns.pid_allocated, PIDNS_ADDING);
}

TEST_F(PidTest, TasksLinkedToRecords)
{
	Ns &ns = mk();
	auto leader = std::make_unique<struct task_struct>();
	auto thread = std::make_unique<struct task_struct>();
	auto sig = std::make_unique<struct signal_struct>();
	leader->signal = thread->signal = sig.get();

	struct pid *lp = alloc_pid(&ns.ns, nullptr, 0), *tp = alloc_pid(&ns.ns, nullptr, 0);
	leader->thread_pid = lp;
	thread->thread_pid = tp;
	sig->pids[PIDTYPE_TGID] = lp;
	sig->pids[PIDTYPE_PGID] = lp;
	attach_pid(leader.get(), PIDTYPE_PID);
	attach_pid(leader.get(), PIDTYPE_TGID);
	attach_pid(leader.get(), PIDTYPE_PGID);
	attach_pid(thread.get(), PIDTYPE_PID);

	EXPECT_EQ(find_task_by_pid_ns(1, &ns.ns), leader.get());
	EXPECT_EQ(find_task_by_pid_ns(2, &ns.ns), thread.get());
	EXPECT_EQ(pid_task(lp, PIDTYPE_TGID), leader.get());
	EXPECT_EQ(pid_task(lp, PIDTYPE_SID), nullptr);
	EXPECT_EQ(task_active_pid_ns(thread.get()), &ns.ns);
	EXPECT_EQ(__task_pid_nr_ns(thread.get(), PIDTYPE_TGID, &ns.ns), 1);
	EXPECT_EQ(__task_pid_nr_ns(thread.get(), PIDTYPE_PID, &ns.ns), 2);
	EXPECT_EQ(__task_pid_nr_ns(thread.get(), PIDTYPE_SID, &ns.ns), 0);

	// A process pidfd needs a group leader; a thread pidfd any thread. (Making the file itself
	// is not possible yet.)
	EXPECT_EQ(pidfd_prepare(tp, 0, nullptr), -EINVAL);
	EXPECT_EQ(pidfd_prepare(tp, PIDFD_THREAD, nullptr), -ENOSYS);
	EXPECT_EQ(pidfd_prepare(lp, 0, nullptr), -ENOSYS);

	// The thread takes over the leader's identity.
	exchange_tids(leader.get(), thread.get());
	EXPECT_EQ(find_task_by_pid_ns(1, &ns.ns), thread.get());
	EXPECT_EQ(thread->pid, 1);
	EXPECT_EQ(leader->pid, 2);

	// The record stays while any type still has a task; the last unlink frees the number.
	detach_pid(thread.get(), PIDTYPE_PID); // record lp: TGID and PGID still linked
	EXPECT_EQ(find_pid_ns(1, &ns.ns), lp);
	EXPECT_EQ(thread->thread_pid, nullptr);
	detach_pid(leader.get(), PIDTYPE_TGID);
	change_pid(leader.get(), PIDTYPE_PGID, tp); // moves the process group to tp: lp is freed
	EXPECT_EQ(find_pid_ns(1, &ns.ns), nullptr);
	EXPECT_EQ(pid_task(tp, PIDTYPE_PGID), leader.get());
	detach_pid(leader.get(), PIDTYPE_PGID);
	EXPECT_EQ(find_pid_ns(2, &ns.ns), tp);
	detach_pid(leader.get(), PIDTYPE_PID);
	EXPECT_EQ(find_pid_ns(2, &ns.ns), nullptr);
	// Every number went without an init ever being set: as for a failed first process.
	EXPECT_EQ(ns.ns.pid_allocated, 0u);
}

TEST_F(PidTest, BootSizing)
{
	pid_idr_init();
	EXPECT_EQ(pid_max, PID_MAX_DEFAULT);
	EXPECT_EQ(pid_max_floor, RESERVED_PIDS + 1);
	EXPECT_NE(init_pid_ns.pid_cachep, nullptr);
	struct pid *p = alloc_pid(&init_pid_ns, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(pid_nr(p), 1);
	free_pid(p);
}

TEST_F(PidTest, PidfdCallsCheckTheirArguments)
{
	EXPECT_EQ(sys_pidfd_open(1, 0x1), -EINVAL);
	EXPECT_EQ(sys_pidfd_open(0, 0), -EINVAL);
	EXPECT_EQ(sys_pidfd_open(-3, PIDFD_THREAD), -EINVAL);
	EXPECT_EQ(sys_pidfd_getfd(3, 0, 1), -EINVAL);
}
