// Notifier chains: call order, stopping results, counted and bounded walks, duplicate and
// unique-priority registration, unregistration (also from inside a walk), robust calls with
// roll-back, errno conversion and the die chain. Every kind of chain runs the shared cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <zorvo/bug.h>
#include <zorvo/kdebug.h>
#include <zorvo/kernel.h>
#include <zorvo/notifier.h>
#include <zorvo/start_kernel.h>

enum system_states system_state = SYSTEM_RUNNING;

namespace {

// A block that records (name, event) and answers with a chosen result.
struct Rec {
	notifier_block nb{};
	std::string name;
	int result = NOTIFY_OK;
	void (*hook)(Rec *self) = nullptr; // runs inside the callback
};

std::vector<std::string> calls;

int record(notifier_block *nb, unsigned long val, void *)
{
	Rec *r = container_of(nb, Rec, nb);
	calls.push_back(r->name + ":" + std::to_string(val));
	if (r->hook)
		r->hook(r);
	return r->result;
}

std::unique_ptr<Rec> block(const std::string &name, int prio, int result = NOTIFY_OK)
{
	auto r = std::make_unique<Rec>();
	r->nb.notifier_call = record;
	r->nb.priority = prio;
	r->name = name;
	r->result = result;
	return r;
}

// One interface over the four kinds of chain head.
struct Chain {
	virtual ~Chain() = default;
	virtual const char *kind() = 0;
	virtual int reg(notifier_block *nb) = 0;
	virtual int unreg(notifier_block *nb) = 0;
	virtual int call(unsigned long val) = 0;
};

struct Atomic : Chain {
	atomic_notifier_head h = ATOMIC_NOTIFIER_INIT(h);
	const char *kind() override { return "atomic"; }
	int reg(notifier_block *nb) override { return atomic_notifier_chain_register(&h, nb); }
	int unreg(notifier_block *nb) override { return atomic_notifier_chain_unregister(&h, nb); }
	int call(unsigned long val) override { return atomic_notifier_call_chain(&h, val, nullptr); }
};
struct Blocking : Chain {
	blocking_notifier_head h = BLOCKING_NOTIFIER_INIT(h);
	const char *kind() override { return "blocking"; }
	int reg(notifier_block *nb) override { return blocking_notifier_chain_register(&h, nb); }
	int unreg(notifier_block *nb) override { return blocking_notifier_chain_unregister(&h, nb); }
	int call(unsigned long val) override { return blocking_notifier_call_chain(&h, val, nullptr); }
};
struct Raw : Chain {
	raw_notifier_head h = RAW_NOTIFIER_INIT(h);
	const char *kind() override { return "raw"; }
	int reg(notifier_block *nb) override { return raw_notifier_chain_register(&h, nb); }
	int unreg(notifier_block *nb) override { return raw_notifier_chain_unregister(&h, nb); }
	int call(unsigned long val) override { return raw_notifier_call_chain(&h, val, nullptr); }
};
struct Srcu : Chain {
	srcu_notifier_head h;
	Srcu() { srcu_init_notifier_head(&h); }
	const char *kind() override { return "srcu"; }
	int reg(notifier_block *nb) override { return srcu_notifier_chain_register(&h, nb); }
	int unreg(notifier_block *nb) override { return srcu_notifier_chain_unregister(&h, nb); }
	int call(unsigned long val) override { return srcu_notifier_call_chain(&h, val, nullptr); }
};

std::vector<std::unique_ptr<Chain>> all_kinds()
{
	std::vector<std::unique_ptr<Chain>> v;
	v.push_back(std::make_unique<Atomic>());
	v.push_back(std::make_unique<Blocking>());
	v.push_back(std::make_unique<Raw>());
	v.push_back(std::make_unique<Srcu>());
	return v;
}

class NotifierChain : public testing::TestWithParam<std::pair<int, enum system_states>> {
protected:
	void SetUp() override
	{
		calls.clear();
		system_state = GetParam().second; // boot-time registration skips the locks
		chain = std::move(all_kinds()[GetParam().first]);
	}
	void TearDown() override { system_state = SYSTEM_RUNNING; }
	std::unique_ptr<Chain> chain;
};

TEST_P(NotifierChain, CalledByDescendingPriorityFirstRegisteredFirst)
{
	auto p0 = block("0", 0), a = block("10a", 10), m5 = block("-5", -5), b = block("10b", 10);
	for (Rec *r : {p0.get(), a.get(), m5.get(), b.get()})
		ASSERT_EQ(chain->reg(&r->nb), 0);
	EXPECT_EQ(chain->call(7), NOTIFY_OK);
	EXPECT_EQ(calls, (std::vector<std::string>{"10a:7", "10b:7", "0:7", "-5:7"}));
}

TEST_P(NotifierChain, EmptyChainReturnsDone)
{
	EXPECT_EQ(chain->call(1), NOTIFY_DONE);
	auto a = block("a", 0);
	ASSERT_EQ(chain->reg(&a->nb), 0);
	ASSERT_EQ(chain->unreg(&a->nb), 0);
	EXPECT_EQ(chain->call(1), NOTIFY_DONE);
	EXPECT_TRUE(calls.empty());
}

TEST_P(NotifierChain, StopBitEndsTheWalkWithThatResult)
{
	struct {
		int second_result;
		int want;
		std::vector<std::string> called;
	} const cases[] = {
		{NOTIFY_OK, NOTIFY_DONE, {"1:3", "2:3", "3:3"}}, // the last callback's result
		{NOTIFY_DONE, NOTIFY_DONE, {"1:3", "2:3", "3:3"}},
		{NOTIFY_STOP, NOTIFY_STOP, {"1:3", "2:3"}},
		{NOTIFY_BAD, NOTIFY_BAD, {"1:3", "2:3"}},
		{notifier_from_errno(-ENOMEM), notifier_from_errno(-ENOMEM), {"1:3", "2:3"}},
	};
	for (const auto &c : cases) {
		auto b1 = block("1", 3), b2 = block("2", 2, c.second_result), b3 = block("3", 1, NOTIFY_DONE);
		for (Rec *r : {b1.get(), b2.get(), b3.get()})
			ASSERT_EQ(chain->reg(&r->nb), 0);
		calls.clear();
		EXPECT_EQ(chain->call(3), c.want) << std::hex << c.second_result;
		EXPECT_EQ(calls, c.called) << std::hex << c.second_result;
		for (Rec *r : {b1.get(), b2.get(), b3.get()})
			ASSERT_EQ(chain->unreg(&r->nb), 0);
	}
}

TEST_P(NotifierChain, RegisterTwiceIsRefusedAndUnregisterUnknownIsNoent)
{
	auto a = block("a", 5), b = block("b", 1);
	ASSERT_EQ(chain->reg(&a->nb), 0);
	ASSERT_EQ(chain->reg(&b->nb), 0);
	EXPECT_EQ(chain->reg(&a->nb), -EEXIST);
	EXPECT_EQ(chain->reg(&b->nb), -EEXIST);
	// A block whose priority changed while linked is still found: no second link, no loop.
	b->nb.priority = 9;
	ASSERT_EQ(chain->reg(&b->nb), -EEXIST); // linked twice, a walk would never end
	b->nb.priority = 1;
	chain->call(0);
	EXPECT_EQ(calls, (std::vector<std::string>{"a:0", "b:0"}));

	EXPECT_EQ(chain->unreg(&a->nb), 0);
	EXPECT_EQ(chain->unreg(&a->nb), -ENOENT);
	auto never = block("never", 0);
	EXPECT_EQ(chain->unreg(&never->nb), -ENOENT);
	calls.clear();
	chain->call(1);
	EXPECT_EQ(calls, (std::vector<std::string>{"b:1"}));
}

std::string kind_name(const testing::TestParamInfo<std::pair<int, enum system_states>> &info)
{
	std::string name = all_kinds()[info.param.first]->kind();
	return info.param.second == SYSTEM_BOOTING ? name + "_booting" : name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotifierChain,
                         testing::Values(std::pair{0, SYSTEM_RUNNING}, std::pair{1, SYSTEM_RUNNING},
                                         std::pair{2, SYSTEM_RUNNING}, std::pair{3, SYSTEM_RUNNING},
                                         std::pair{1, SYSTEM_BOOTING}, std::pair{3, SYSTEM_BOOTING}),
                         kind_name);

// Only a raw chain lets a callback unregister itself: the other kinds' unregister waits for the
// walk's lock or grace period.
TEST(Notifier, CallbackMayUnregisterItselfDuringTheWalk)
{
	static RAW_NOTIFIER_HEAD(h);
	auto a = block("a", 3), self = block("self", 2), c = block("c", 1);
	self->hook = [](Rec *r) { EXPECT_EQ(raw_notifier_chain_unregister(&h, &r->nb), 0); };
	for (Rec *r : {a.get(), self.get(), c.get()})
		ASSERT_EQ(raw_notifier_chain_register(&h, &r->nb), 0);
	calls.clear();
	raw_notifier_call_chain(&h, 1, nullptr);
	raw_notifier_call_chain(&h, 2, nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{"a:1", "self:1", "c:1", "a:2", "c:2"}));
}

TEST(Notifier, DuplicateRegistrationWarnsOnce)
{
	RAW_NOTIFIER_HEAD(h);
	auto a = block("a", 0);
	ASSERT_EQ(raw_notifier_chain_register(&h, &a->nb), 0);
	unsigned int before = zorvo_host_warn_count;
	EXPECT_EQ(raw_notifier_chain_register(&h, &a->nb), -EEXIST);
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
	EXPECT_EQ(raw_notifier_chain_register(&h, &a->nb), -EEXIST);
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
}

TEST(Notifier, UniquePriorityRefusesAnEqualPriority)
{
	ATOMIC_NOTIFIER_HEAD(ah);
	BLOCKING_NOTIFIER_HEAD(bh);
	auto a1 = block("a1", 4), a2 = block("a2", 4), a3 = block("a3", 3);
	auto b1 = block("b1", 4), b2 = block("b2", 4), b3 = block("b3", 5);
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&ah, &a1->nb), 0);
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&ah, &a2->nb), -EBUSY);
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&ah, &a3->nb), 0);
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&bh, &b1->nb), 0);
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&bh, &b2->nb), -EBUSY);
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&bh, &b3->nb), 0);
	// The refused blocks are not on the chains.
	calls.clear();
	atomic_notifier_call_chain(&ah, 0, nullptr);
	blocking_notifier_call_chain(&bh, 0, nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{"a1:0", "a3:0", "b3:0", "b1:0"}));
	// The plain form still takes equal priorities.
	EXPECT_EQ(atomic_notifier_chain_register(&ah, &a2->nb), 0);
}

TEST(Notifier, BoundedAndCountedWalks)
{
	struct notifier_block *head = nullptr;
	auto a = block("a", 3), b = block("b", 2, NOTIFY_STOP), c = block("c", 1);
	for (Rec *r : {a.get(), b.get(), c.get()})
		ASSERT_EQ(notifier_chain_register(&head, &r->nb, false), 0);
	struct {
		int nr_to_call;
		int want_ret;
		int want_calls;
	} const cases[] = {
		{0, NOTIFY_DONE, 0},
		{1, NOTIFY_OK, 1},
		{2, NOTIFY_STOP, 2},  // the stopping call is counted
		{-1, NOTIFY_STOP, 2}, // all, until the stop
	};
	for (const auto &k : cases) {
		int nr = 10;
		calls.clear();
		EXPECT_EQ(notifier_call_chain(&head, 1, nullptr, k.nr_to_call, &nr), k.want_ret) << k.nr_to_call;
		EXPECT_EQ(nr, 10 + k.want_calls) << k.nr_to_call;
		EXPECT_EQ(calls.size(), (size_t)k.want_calls) << k.nr_to_call;
	}
	b->result = NOTIFY_OK;
	EXPECT_EQ(notifier_call_chain(&head, 1, nullptr, -1, nullptr), NOTIFY_OK);
}

TEST(Notifier, RobustCallRollsBackTheBlocksBeforeTheRefusal)
{
	enum { UP = 1, DOWN = 2 };
	struct {
		int refuser; // index of the block answering NOTIFY_BAD, -1 for none
		std::vector<std::string> want;
	} const cases[] = {
		{2, {"0:1", "1:1", "2:1", "0:2", "1:2"}},
		{0, {"0:1"}},
		{-1, {"0:1", "1:1", "2:1", "3:1"}},
	};
	for (const auto &c : cases) {
		std::vector<std::unique_ptr<Rec>> blocks;
		RAW_NOTIFIER_HEAD(rh);
		BLOCKING_NOTIFIER_HEAD(bh);
		for (int i = 0; i < 4; i++)
			blocks.push_back(block(std::to_string(i), 10 - i, i == c.refuser ? NOTIFY_BAD : NOTIFY_OK));
		int want = c.refuser >= 0 ? NOTIFY_BAD : NOTIFY_OK;

		for (auto &b : blocks)
			ASSERT_EQ(raw_notifier_chain_register(&rh, &b->nb), 0);
		calls.clear();
		EXPECT_EQ(raw_notifier_call_chain_robust(&rh, UP, DOWN, nullptr), want);
		EXPECT_EQ(calls, c.want) << "raw, refuser " << c.refuser;

		for (auto &b : blocks)
			ASSERT_EQ(raw_notifier_chain_unregister(&rh, &b->nb), 0);
		for (auto &b : blocks)
			ASSERT_EQ(blocking_notifier_chain_register(&bh, &b->nb), 0);
		calls.clear();
		EXPECT_EQ(blocking_notifier_call_chain_robust(&bh, UP, DOWN, nullptr), want);
		EXPECT_EQ(calls, c.want) << "blocking, refuser " << c.refuser;
	}
	BLOCKING_NOTIFIER_HEAD(empty);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&empty, UP, DOWN, nullptr), NOTIFY_DONE);
}

TEST(Notifier, ErrnoTravelsThroughResults)
{
	for (int err : {-1, -EINVAL, -ENOMEM, -EBUSY, -4095}) {
		int r = notifier_from_errno(err);
		EXPECT_TRUE(r & NOTIFY_STOP_MASK) << err;
		EXPECT_EQ(notifier_to_errno(r), err);
	}
	EXPECT_EQ(notifier_from_errno(0), NOTIFY_OK);
	struct {
		int result, err;
	} const back[] = {{NOTIFY_DONE, 0}, {NOTIFY_OK, 0}, {NOTIFY_STOP, 0}, {NOTIFY_BAD, -1}};
	for (const auto &b : back)
		EXPECT_EQ(notifier_to_errno(b.result), b.err) << std::hex << b.result;
}

TEST(Notifier, DieChainPassesTheTrapArguments)
{
	static die_args seen;
	static unsigned long seen_val;
	notifier_block nb{};
	nb.notifier_call = [](notifier_block *, unsigned long val, void *data) {
		seen_val = val;
		seen = *static_cast<die_args *>(data);
		return NOTIFY_STOP;
	};
	EXPECT_EQ(notify_die(DIE_OOPS, "nobody", nullptr, 0, 0, 0), NOTIFY_DONE);
	ASSERT_EQ(register_die_notifier(&nb), 0);
	auto *regs = reinterpret_cast<struct pt_regs *>(0x1000);
	EXPECT_EQ(notify_die(DIE_GPF, "general protection fault", regs, 0x18, 13, 11), NOTIFY_STOP);
	EXPECT_EQ(seen_val, (unsigned long)DIE_GPF);
	EXPECT_STREQ(seen.str, "general protection fault");
	EXPECT_EQ(seen.regs, regs);
	EXPECT_EQ(seen.err, 0x18);
	EXPECT_EQ(seen.trapnr, 13);
	EXPECT_EQ(seen.signr, 11);
	ASSERT_EQ(unregister_die_notifier(&nb), 0);
	EXPECT_EQ(notify_die(DIE_OOPS, "nobody", nullptr, 0, 0, 0), NOTIFY_DONE);
}

TEST(Notifier, AtomicEmptinessTest)
{
	ATOMIC_NOTIFIER_HEAD(h);
	auto a = block("a", 0);
	EXPECT_TRUE(atomic_notifier_call_chain_is_empty(&h));
	ASSERT_EQ(atomic_notifier_chain_register(&h, &a->nb), 0);
	EXPECT_FALSE(atomic_notifier_call_chain_is_empty(&h));
	ASSERT_EQ(atomic_notifier_chain_unregister(&h, &a->nb), 0);
	EXPECT_TRUE(atomic_notifier_call_chain_is_empty(&h));
}

} // namespace
