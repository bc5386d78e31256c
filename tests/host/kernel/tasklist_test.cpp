// The walks over the task tree: walk_process_tree's visit order over a hand-built tree of thread
// groups (descending, stopping, starting from a non-leader thread), and nr_processes summing the
// per-CPU counts of every possible CPU.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/cpumask.h>
#include <zorvo/list.h>
#include <zorvo/rwlock.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/task.h>

namespace {

/* Thread groups and their children, linked as task creation links them. */
class Tree {
public:
	/* A new thread group of one thread, a child of parent's thread (or of nobody). */
	struct task_struct *process(const char *name, struct task_struct *parent)
	{
		auto *sig = new signal_struct();
		sigs.emplace_back(sig);
		INIT_LIST_HEAD(&sig->thread_head);
		struct task_struct *t = task(name, sig);
		t->group_leader = t;
		t->real_parent = parent ? parent : t;
		if (parent)
			list_add_tail(&t->sibling, &parent->children);
		return t;
	}

	/* Another thread of leader's group. */
	struct task_struct *thread(const char *name, struct task_struct *leader)
	{
		struct task_struct *t = task(name, leader->signal);
		t->group_leader = leader;
		t->real_parent = leader->real_parent;
		return t;
	}

	~Tree()
	{
		for (auto *t : tasks)
			delete t;
	}

private:
	struct task_struct *task(const char *name, struct signal_struct *sig)
	{
		auto *t = new task_struct();
		tasks.push_back(t);
		strncpy(t->comm, name, sizeof(t->comm) - 1);
		t->signal = sig;
		INIT_LIST_HEAD(&t->children);
		INIT_LIST_HEAD(&t->sibling);
		list_add_tail(&t->thread_node, &sig->thread_head);
		return t;
	}

	std::vector<struct task_struct *> tasks;
	std::vector<std::unique_ptr<signal_struct>> sigs;
};

/* Records each visit; answers with the result set for the name (0 when none is set). */
struct Visits {
	std::map<std::string, int> answer;
	std::vector<std::string> order;

	static int visit(struct task_struct *p, void *data)
	{
		auto *v = (Visits *)data;
		v->order.push_back(p->comm);
		EXPECT_TRUE(rwlock_is_read_locked(&tasklist_lock)) << "visited outside the task-list read lock";
		auto it = v->answer.find(p->comm);
		return it == v->answer.end() ? 0 : it->second;
	}
};

using Order = std::vector<std::string>;

/*
 * top (threads top and top-t2) has children a, b (of top) and c (of top-t2);
 * a (threads a and a-t2) has children a1 (of a) and a2 (of a-t2); a1 has a child a1x;
 * b has a child b1.
 */
struct Family : Tree {
	struct task_struct *top, *top_t2, *a, *b, *c, *a_t2, *a1, *a2, *a1x, *b1;

	Family()
	{
		top = process("top", nullptr);
		top_t2 = thread("top-t2", top);
		a = process("a", top);
		b = process("b", top);
		c = process("c", top_t2);
		a_t2 = thread("a-t2", a);
		a1 = process("a1", a);
		a2 = process("a2", a_t2);
		a1x = process("a1x", a1);
		b1 = process("b1", b);
	}

	Order walk(struct task_struct *from, std::map<std::string, int> answer)
	{
		Visits v;
		v.answer = answer;
		walk_process_tree(from, Visits::visit, &v);
		EXPECT_FALSE(rwlock_is_locked(&tasklist_lock)) << "the walk left the lock held";
		return v.order;
	}
};

TEST(WalkProcessTree, VisitOrders)
{
	Family f;
	const struct {
		const char *what;
		std::map<std::string, int> answer;
		Order order;
	} cases[] = {
		{ "0 everywhere: every thread's children, no grandchildren", {}, { "a", "b", "c" } },
		{ "negative at the first child: one visit", { { "a", -1 } }, { "a" } },
		{ "positive descends, then the next sibling; the lower group's threads all count",
		  { { "a", 1 } }, { "a", "a1", "a2", "b", "c" } },
		{ "descending twice and climbing back two levels", { { "a", 1 }, { "a1", 1 } },
		  { "a", "a1", "a1x", "a2", "b", "c" } },
		{ "a childless group descended into returns at once", { { "c", 1 }, { "b", 1 } },
		  { "a", "b", "b1", "c" } },
		{ "negative inside a descended group ends the whole walk", { { "a", 1 }, { "a1", -5 } },
		  { "a", "a1" } },
		{ "negative at the last child of the top group", { { "c", -1 } }, { "a", "b", "c" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(f.walk(f.top, c.answer), c.order);
	}
}

TEST(WalkProcessTree, StartsFromTheGroupLeader)
{
	Family f;
	/* From a non-leader thread: the children of every thread of its group, the leader's first. */
	EXPECT_EQ(f.walk(f.top_t2, {}), (Order{ "a", "b", "c" }));
	EXPECT_EQ(f.walk(f.a_t2, { { "a1", 1 } }), (Order{ "a1", "a1x", "a2" }));
	/* A group with no children: no visit at all. */
	EXPECT_EQ(f.walk(f.c, {}), Order{});
}

/* ---- nr_processes ----------------------------------------------------------------------------- */

TEST(NrProcesses, SumsEveryPossibleCpuCount)
{
	/* Three more CPUs, each with its own copy of the counter. */
	static unsigned long copies[3];
	const unsigned long saved_mask = __cpu_possible_mask.bits[0];
	const unsigned int saved_ids = nr_cpu_ids;
	nr_cpu_ids = 4;
	for (unsigned int cpu = 1; cpu <= 3; cpu++)
		__per_cpu_offset[cpu] = (unsigned long)&copies[cpu - 1] - (unsigned long)&process_count;
	__cpu_possible_mask.bits[0] = 0xf;

	per_cpu(process_count, 0) = 5;
	/* Leaders created on one CPU and released on another: a CPU's own count may be negative. */
	per_cpu(process_count, 1) = (unsigned long)-2;
	per_cpu(process_count, 2) = 1;
	per_cpu(process_count, 3) = 0;
	EXPECT_EQ(nr_processes(), 4);

	/* A CPU that cannot exist is not counted. */
	__cpu_possible_mask.bits[0] = 0x7;
	per_cpu(process_count, 3) = 100;
	EXPECT_EQ(nr_processes(), 4);

	__cpu_possible_mask.bits[0] = saved_mask;
	nr_cpu_ids = saved_ids;
	per_cpu(process_count, 0) = 0;
	for (unsigned int cpu = 1; cpu <= 3; cpu++)
		__per_cpu_offset[cpu] = 0;
}

} // namespace
