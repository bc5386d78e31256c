// The generic interrupt layer over a recording controller: the sparse number space and its
// allocation rules, the flow handlers' controller calls (a second edge during handling, lazy
// disabling), nested disable and wake depths, request refusals and sharing, trigger setting,
// affinity checks and the per-interrupt file contents.
#include <gtest/gtest.h>
#include <string>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/interrupt.h>
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/kernel_stat.h>
#include <zorvo/radix-tree.h>
#include <asm/irqflags.h>
#include "printk_capture.h"

extern "C" unsigned int zorvo_host_warn_count;

namespace {

// The descriptor table's nodes come from the radix-tree node cache.
class NodeCacheEnv : public ::testing::Environment {
	void SetUp() override { radix_tree_init(); }
};
[[maybe_unused]] const auto *node_cache_env = ::testing::AddGlobalTestEnvironment(new NodeCacheEnv);

struct chip_log {
	int mask, unmask, ack, eoi, set_type, set_affinity;
	unsigned int last_type;
	struct cpumask last_affinity;
	int set_type_result;
};
chip_log rec;

void c_mask(struct irq_data *) { rec.mask++; }
void c_unmask(struct irq_data *) { rec.unmask++; }
void c_ack(struct irq_data *) { rec.ack++; }
void c_eoi(struct irq_data *) { rec.eoi++; }
int c_set_type(struct irq_data *, unsigned int type)
{
	rec.set_type++;
	rec.last_type = type;
	return rec.set_type_result;
}
int c_set_affinity(struct irq_data *d, const struct cpumask *m, bool)
{
	rec.set_affinity++;
	cpumask_copy(&rec.last_affinity, m);
	irq_data_update_effective_affinity(d, m);
	return IRQ_SET_MASK_OK;
}

const struct irq_chip rec_chip = {
	.name = "rec",
	.irq_ack = c_ack,
	.irq_mask = c_mask,
	.irq_unmask = c_unmask,
	.irq_eoi = c_eoi,
	.irq_set_affinity = c_set_affinity,
	.irq_set_type = c_set_type,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

const struct irq_chip bare_chip = {
	.name = "bare",
	.irq_mask = c_mask,
	.irq_unmask = c_unmask,
};

struct action_log {
	int calls;
	irqreturn_t ret;
	struct irq_desc *reenter; // when set, the handler delivers a second event meanwhile
};

irqreturn_t log_handler(int, void *dev_id)
{
	auto *a = static_cast<action_log *>(dev_id);
	a->calls++;
	if (a->reenter) {
		struct irq_desc *d = a->reenter;
		a->reenter = nullptr;
		// Another CPU taking the same edge while this one handles it.
		d->handle_irq(d);
	}
	return a->ret;
}

// A descriptor at a fixed number on the recording chip, freed with the test.
class IrqCore : public ::testing::Test {
protected:
	unsigned int irq = 0;
	struct irq_desc *desc = nullptr;

	void make(unsigned int nr, irq_flow_handler_t flow, const struct irq_chip *chip = &rec_chip)
	{
		ASSERT_EQ(irq_alloc_desc_at(nr, -1), (int)nr);
		irq = nr;
		desc = irq_to_desc(nr);
		ASSERT_NE(desc, nullptr);
		irq_set_chip_and_handler_name(nr, chip, flow, "test");
		rec = {};
	}
	void fire()
	{
		local_irq_disable();
		EXPECT_EQ(generic_handle_irq(irq), 0);
		local_irq_enable();
	}
	void SetUp() override
	{
		zorvo_host_log.clear();
		zorvo_host_warn_count = 0;
	}
	void TearDown() override
	{
		if (desc)
			irq_free_descs(irq, 1);
	}
};

TEST(IrqDescAlloc, RefusalsAllocateNothing)
{
	struct {
		int irq;
		unsigned int from, cnt;
		int want;
	} cases[] = {
		{-1, 200, 0, -EINVAL},   // nothing asked for
		{200, 201, 1, -EINVAL},  // a fixed number below the search start
	};
	for (auto &c : cases)
		EXPECT_EQ(__irq_alloc_descs(c.irq, c.from, c.cnt, -1, nullptr, nullptr), c.want) << c.irq << " " << c.cnt;

	ASSERT_EQ(irq_alloc_desc_at(300, -1), 300);
	// The fixed number is taken: the whole request fails, the free number after it stays free.
	EXPECT_EQ(irq_alloc_descs(300, 300, 2, -1), -EEXIST);
	EXPECT_EQ(irq_to_desc(301), nullptr);

	struct irq_affinity_desc aff[2] = {};
	cpumask_set_cpu(0, &aff[0].mask);
	EXPECT_EQ(__irq_alloc_descs(400, 400, 2, -1, nullptr, aff), -EINVAL);
	EXPECT_EQ(irq_to_desc(400), nullptr);
	irq_free_descs(300, 1);
}

TEST(IrqDescAlloc, RangesFillHolesAndLookupSkipsThem)
{
	ASSERT_EQ(irq_alloc_desc_at(502, -1), 502);
	// Any range of three at or above 500 must skip the taken 502.
	EXPECT_EQ(irq_alloc_descs(-1, 500, 3, -1), 503);
	EXPECT_EQ(irq_alloc_descs(-1, 500, 2, -1), 500);
	EXPECT_EQ(irq_get_next_irq(499), 500u);
	EXPECT_EQ(irq_get_next_irq(501), 501u);
	irq_free_descs(501, 2);
	EXPECT_EQ(irq_get_next_irq(501), 503u);
	irq_free_descs(503, 3);
	irq_free_descs(500, 1);
	EXPECT_EQ(irq_get_next_irq(499), (unsigned int)nr_irqs);
}

TEST(IrqDescAlloc, NumberSpaceGrowsAndFreeBeyondItIsIgnored)
{
	int before = nr_irqs;
	unsigned int far = (unsigned int)before + 10;
	ASSERT_EQ(irq_alloc_desc_at(far, -1), (int)far);
	EXPECT_EQ(nr_irqs, (int)far + 1);
	// A range reaching past nr_irqs is refused whole: the descriptor inside it survives.
	irq_free_descs(far, 2);
	EXPECT_NE(irq_to_desc(far), nullptr);
	irq_free_descs(far, 1);
	EXPECT_EQ(irq_to_desc(far), nullptr);
	EXPECT_EQ(nr_irqs, (int)far + 1);
}

TEST(IrqDescAlloc, NewDescriptorIsDisabledAndManagedFlagsFollowAffinity)
{
	struct irq_affinity_desc aff[2] = {};
	cpumask_set_cpu(0, &aff[0].mask);
	cpumask_set_cpu(0, &aff[1].mask);
	aff[1].is_managed = 1;
	ASSERT_EQ(__irq_alloc_descs(600, 600, 2, -1, nullptr, aff), 600);
	struct irq_desc *d = irq_to_desc(600);
	EXPECT_EQ(d->depth, 1u);
	EXPECT_EQ(d->handle_irq, handle_bad_irq);
	EXPECT_EQ(d->irq_data.chip, &no_irq_chip);
	EXPECT_TRUE(irqd_irq_disabled(&d->irq_data) && irqd_irq_masked(&d->irq_data));
	EXPECT_TRUE(irqd_affinity_was_set(&d->irq_data));
	EXPECT_FALSE(irqd_affinity_is_managed(&d->irq_data));
	EXPECT_TRUE(irqd_affinity_is_managed(&irq_to_desc(601)->irq_data));
	EXPECT_TRUE(irqd_is_managed_and_shutdown(&irq_to_desc(601)->irq_data));
	irq_free_descs(600, 2);
}

TEST_F(IrqCore, SecondEdgeDuringHandlingRunsOnFirstCpu)
{
	make(700, handle_edge_irq);
	action_log a = {0, IRQ_HANDLED, desc};
	ASSERT_EQ(request_irq(irq, log_handler, 0, "edge", &a), 0);
	rec = {};
	unsigned long cpu_sum = raw_cpu_read(kstat.irqs_sum);

	fire();
	// The nested event only masked and acknowledged; the first pass unmasked and ran again.
	EXPECT_EQ(a.calls, 2);
	EXPECT_EQ(rec.ack, 2);
	EXPECT_EQ(rec.mask, 1);
	EXPECT_EQ(rec.unmask, 1);
	EXPECT_FALSE(desc_istate(desc) & IRQS_PENDING);
	EXPECT_EQ(kstat_irqs_usr(irq), 1u);
	EXPECT_EQ(raw_cpu_read(kstat.irqs_sum), cpu_sum + 1);
	free_irq(irq, &a);
}

TEST_F(IrqCore, LazyDisableMasksOnlyWhenAnEventArrives)
{
	make(701, handle_fasteoi_irq);
	action_log a = {0, IRQ_HANDLED, nullptr};
	ASSERT_EQ(request_irq(irq, log_handler, 0, "eoi", &a), 0);
	rec = {};

	disable_irq_nosync(irq);
	EXPECT_EQ(rec.mask, 0);
	fire();
	EXPECT_EQ(a.calls, 0);
	EXPECT_EQ(rec.mask, 1);
	EXPECT_EQ(rec.eoi, 1);
	EXPECT_TRUE(desc_istate(desc) & IRQS_PENDING);

	enable_irq(irq);
	EXPECT_EQ(rec.unmask, 1);
	fire();
	EXPECT_EQ(a.calls, 1);
	free_irq(irq, &a);
}

TEST_F(IrqCore, DisableDepthNestsAndUnbalancedEnableChangesNothing)
{
	make(702, handle_level_irq);
	action_log a = {0, IRQ_HANDLED, nullptr};
	ASSERT_EQ(request_irq(irq, log_handler, 0, "depth", &a), 0);

	disable_irq(irq);
	disable_irq(irq);
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));

	unsigned int warns = zorvo_host_warn_count;
	enable_irq(irq);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	EXPECT_EQ(desc->depth, 0u);
	free_irq(irq, &a);
	// Freed: shut down with depth 1 again.
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_FALSE(irqd_is_started(&desc->irq_data));
}

TEST_F(IrqCore, RequestRefusals)
{
	make(703, handle_level_irq);
	int cookie;
	struct {
		unsigned int irq;
		irq_handler_t handler, thread_fn;
		unsigned long flags;
		void *dev;
		int want;
	} cases[] = {
		{IRQ_NOTCONNECTED, log_handler, nullptr, 0, &cookie, -ENOTCONN},
		{703, log_handler, nullptr, IRQ_REQ_SHARED, nullptr, -EINVAL},
		{703, log_handler, nullptr, IRQ_REQ_SHARED | IRQ_REQ_NO_AUTOEN, &cookie, -EINVAL},
		{703, log_handler, nullptr, IRQ_REQ_COND_SUSPEND, &cookie, -EINVAL},
		{703, log_handler, nullptr, IRQ_REQ_SHARED | IRQ_REQ_NO_SUSPEND | IRQ_REQ_COND_SUSPEND, &cookie, -EINVAL},
		{703, nullptr, nullptr, 0, &cookie, -EINVAL},
		{704, log_handler, nullptr, 0, &cookie, -EINVAL}, // no descriptor
	};
	for (auto &c : cases)
		EXPECT_EQ(request_threaded_irq(c.irq, c.handler, c.thread_fn, c.flags, "r", c.dev), c.want)
			<< c.irq << " " << std::hex << c.flags;
	EXPECT_FALSE(irq_has_action(irq));

	// Unconfigured controller and a line marked not requestable.
	irq_set_chip(irq, nullptr);
	EXPECT_EQ(request_irq(irq, log_handler, 0, "r", &cookie), -ENOSYS);
	irq_set_chip(irq, &rec_chip);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	EXPECT_EQ(request_irq(irq, log_handler, 0, "r", &cookie), -EINVAL);
	irq_clear_status_flags(irq, IRQ_NOREQUEST);

	// A thread that cannot be created fails the request and leaves the line untouched.
	EXPECT_EQ(request_threaded_irq(irq, log_handler, log_handler, 0, "r", &cookie), -EAGAIN);
	EXPECT_FALSE(irq_has_action(irq));
	EXPECT_EQ(desc->depth, 1u);
}

TEST_F(IrqCore, SharingNeedsAgreementAndFreeFindsTheCookie)
{
	make(705, handle_level_irq);
	action_log a = {0, IRQ_HANDLED, nullptr}, b = {0, IRQ_NONE, nullptr}, c = {0, IRQ_HANDLED, nullptr};
	ASSERT_EQ(request_irq(irq, log_handler, IRQ_REQ_SHARED, "a", &a), 0);

	EXPECT_EQ(request_irq(irq, log_handler, 0, "c", &c), -EBUSY);
	EXPECT_NE(zorvo_host_log.find("genirq: Flags mismatch irq 705. 00200000 (c) vs. 00200080 (a)"), std::string::npos);
	zorvo_host_log.clear();
	EXPECT_EQ(request_irq(irq, log_handler, IRQ_REQ_PROBE_SHARED, "c", &c), -EBUSY);
	EXPECT_EQ(zorvo_host_log.find("Flags mismatch"), std::string::npos);
	// Same sharing, different trigger.
	EXPECT_EQ(request_irq(irq, log_handler, IRQ_REQ_SHARED | IRQ_TYPE_EDGE_RISING, "c", &c), -EBUSY);

	ASSERT_EQ(request_irq(irq, log_handler, IRQ_REQ_SHARED, "b", &b), 0);
	fire();
	EXPECT_EQ(a.calls, 1);
	EXPECT_EQ(b.calls, 1);

	// An unknown cookie warns and changes nothing.
	unsigned int warns = zorvo_host_warn_count;
	EXPECT_EQ(free_irq(irq, &c), nullptr);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	EXPECT_STREQ(static_cast<const char *>(free_irq(irq, &a)), "a");
	fire();
	EXPECT_EQ(a.calls, 1);
	EXPECT_EQ(b.calls, 2);
	EXPECT_STREQ(static_cast<const char *>(free_irq(irq, &b)), "b");
}

TEST_F(IrqCore, NoAutoEnableWaitsForEnable)
{
	make(706, handle_level_irq);
	action_log a = {0, IRQ_HANDLED, nullptr};
	ASSERT_EQ(request_irq(irq, log_handler, IRQ_REQ_NO_AUTOEN, "n", &a), 0);
	EXPECT_EQ(desc->depth, 1u);
	fire();
	EXPECT_EQ(a.calls, 0);
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 0u);
	fire();
	EXPECT_EQ(a.calls, 1);
	free_irq(irq, &a);
}

TEST_F(IrqCore, WakeThreadWithoutThreadFunctionWarnsOnce)
{
	make(707, handle_level_irq);
	action_log a = {0, IRQ_WAKE_THREAD, nullptr};
	ASSERT_EQ(request_irq(irq, log_handler, 0, "nothread", &a), 0);
	fire();
	fire();
	const std::string line = "IRQ 707 device nothread returned IRQ_WAKE_THREAD but no thread function available.";
	size_t first = zorvo_host_log.find(line);
	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(zorvo_host_log.find(line, first + 1), std::string::npos);
	EXPECT_EQ(a.calls, 2);
	free_irq(irq, &a);
}

TEST_F(IrqCore, HandlingOutsideHardIrqRefusedWhenEnforced)
{
	make(708, handle_level_irq);
	action_log a = {0, IRQ_HANDLED, nullptr};
	ASSERT_EQ(request_irq(irq, log_handler, 0, "ctx", &a), 0);
	irqd_set_handle_enforce_irqctx(&desc->irq_data);
	EXPECT_EQ(handle_irq_desc(desc), -EPERM);
	EXPECT_EQ(a.calls, 0);
	EXPECT_EQ(generic_handle_irq(709), -EINVAL);
	free_irq(irq, &a);
}

TEST_F(IrqCore, TriggerSetting)
{
	make(710, handle_level_irq);
	// The chip accepts: the level type is recorded in both state words.
	EXPECT_EQ(irq_set_irq_type(irq, IRQ_TYPE_LEVEL_LOW), 0);
	EXPECT_EQ(rec.last_type, (unsigned int)IRQ_TYPE_LEVEL_LOW);
	EXPECT_EQ(irqd_get_trigger_type(&desc->irq_data), (u32)IRQ_TYPE_LEVEL_LOW);
	EXPECT_TRUE(irqd_is_level_type(&desc->irq_data));
	EXPECT_TRUE(desc->status_use_accessors & _IRQ_LEVEL);

	// The chip refuses: the old type stays and the error comes back.
	rec.set_type_result = -EINVAL;
	EXPECT_EQ(irq_set_irq_type(irq, IRQ_TYPE_EDGE_RISING), -EINVAL);
	EXPECT_EQ(irqd_get_trigger_type(&desc->irq_data), (u32)IRQ_TYPE_LEVEL_LOW);
	EXPECT_NE(zorvo_host_log.find("genirq: Setting trigger mode 1 for irq 710 failed"), std::string::npos);

	// A chip without the operation: nothing changes and nothing fails.
	irq_set_chip(irq, &bare_chip);
	EXPECT_EQ(irq_set_irq_type(irq, IRQ_TYPE_EDGE_RISING), 0);
	EXPECT_EQ(irqd_get_trigger_type(&desc->irq_data), (u32)IRQ_TYPE_LEVEL_LOW);
}

TEST_F(IrqCore, ChainedHandlerNeedsAConfiguredChip)
{
	make(711, handle_level_irq);
	irq_set_chip(irq, nullptr);
	unsigned int warns = zorvo_host_warn_count;
	irq_set_chained_handler(irq, handle_simple_irq);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_EQ(desc->handle_irq, handle_level_irq);

	// With a chip, it owns the line: started, and drivers cannot request it.
	irq_set_chip(irq, &rec_chip);
	irq_set_chained_handler(irq, handle_simple_irq);
	EXPECT_EQ(desc->handle_irq, handle_simple_irq);
	EXPECT_TRUE(irqd_is_started(&desc->irq_data));
	int cookie;
	EXPECT_EQ(request_irq(irq, log_handler, 0, "x", &cookie), -EINVAL);
	irq_set_chained_handler(irq, nullptr);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_EQ(desc->depth, 1u);
}

TEST_F(IrqCore, WakeDepthNests)
{
	make(712, handle_level_irq);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_TRUE(irqd_is_wakeup_set(&desc->irq_data));
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_FALSE(irqd_is_wakeup_set(&desc->irq_data));
	unsigned int warns = zorvo_host_warn_count;
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	EXPECT_EQ(desc->wake_depth, 0u);

	// A chip that can neither set wake-up nor skip it: refused, and the count is undone.
	irq_set_chip(irq, &bare_chip);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -ENXIO);
	EXPECT_EQ(desc->wake_depth, 0u);
	EXPECT_FALSE(irqd_is_wakeup_set(&desc->irq_data));
}

TEST_F(IrqCore, AffinityToOfflineCpusOnlyWithForce)
{
	make(713, handle_level_irq);
	irq_set_status_flags(irq, IRQ_MOVE_PCNTXT);
	struct cpumask offline = {};
	cpumask_set_cpu(1, &offline); // the host runs CPU 0 only

	EXPECT_TRUE(irq_can_set_affinity(irq));
	EXPECT_EQ(irq_set_affinity(irq, &offline), -EINVAL);
	EXPECT_EQ(rec.set_affinity, 0);
	EXPECT_EQ(irq_force_affinity(irq, &offline), 0);
	EXPECT_EQ(rec.set_affinity, 1);
	EXPECT_TRUE(cpumask_test_cpu(1, &rec.last_affinity));
	EXPECT_TRUE(cpumask_test_cpu(1, &desc->irq_common_data.affinity));

	// Without the chip operation, or on a per-CPU line, affinity cannot be set.
	irq_set_status_flags(irq, IRQ_PER_CPU);
	EXPECT_FALSE(irq_can_set_affinity(irq));
	irq_set_chip(irq, &bare_chip);
	EXPECT_EQ(irq_set_affinity(irq, cpumask_of(0)), -EINVAL);
}

TEST_F(IrqCore, PerInterruptFileContents)
{
	make(714, handle_level_irq);
	action_log a = {0, IRQ_HANDLED, nullptr}, b = {0, IRQ_HANDLED, nullptr};
	char buf[4096];

	struct {
		long (*show)(struct irq_desc *, char *);
		const char *want;
	} before[] = {
		{irq_sysfs_chip_name_show, "rec\n"},
		{irq_sysfs_hwirq_show, ""}, // no domain
		{irq_sysfs_type_show, "edge\n"},
		{irq_sysfs_wakeup_show, "disabled\n"},
		{irq_sysfs_name_show, "test\n"},
		{irq_sysfs_actions_show, ""},
		{irq_sysfs_per_cpu_count_show, "0\n"}, // one possible CPU
	};
	for (auto &c : before) {
		long n = c.show(desc, buf);
		EXPECT_EQ(std::string(buf, (size_t)n), c.want);
	}

	ASSERT_EQ(request_irq(irq, log_handler, IRQ_REQ_SHARED, "first", &a), 0);
	ASSERT_EQ(request_irq(irq, log_handler, IRQ_REQ_SHARED, "second", &b), 0);
	fire();
	long n = irq_sysfs_actions_show(desc, buf);
	EXPECT_EQ(std::string(buf, (size_t)n), "first,second\n");
	n = irq_sysfs_per_cpu_count_show(desc, buf);
	EXPECT_EQ(std::string(buf, (size_t)n), "1\n");
	free_irq(irq, &a);
	free_irq(irq, &b);
}

TEST_F(IrqCore, PerCpuDeviceInterruptWithoutActionIsSwitchedOffOnce)
{
	make(715, handle_percpu_devid_irq);
	ASSERT_EQ(irq_set_percpu_devid(irq), 0);
	EXPECT_EQ(irq_set_percpu_devid(irq), -EINVAL);
	EXPECT_TRUE(irq_is_percpu_devid(irq));
	// Ordinary requests are refused for it.
	int cookie;
	EXPECT_EQ(request_irq(irq, log_handler, 0, "pcpu", &cookie), -EINVAL);

	cpumask_set_cpu(0, desc->percpu_enabled);
	fire();
	fire();
	EXPECT_EQ(rec.mask, 1); // switched off on this CPU the first time only
	EXPECT_FALSE(cpumask_test_cpu(0, desc->percpu_enabled));
	const std::string line = "Spurious and unmasked percpu IRQ715 on CPU0";
	size_t first = zorvo_host_log.find(line);
	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(zorvo_host_log.find("percpu IRQ715", first + line.size()), std::string::npos);
	// Per-CPU counting only: the descriptor's total stays, the per-CPU sum counts both.
	EXPECT_EQ(desc->tot_count, 0u);
	EXPECT_EQ(kstat_irqs_usr(irq), 2u);
}

int parent_get_state(struct irq_data *, enum irqchip_irq_state which, bool *state)
{
	*state = which == IRQCHIP_STATE_PENDING;
	return 0;
}

const struct irq_chip parent_chip = {
	.name = "parent",
	.irq_mask = c_mask,
	.irq_unmask = c_unmask,
	.irq_get_irqchip_state = parent_get_state,
};

TEST_F(IrqCore, ControllerStateComesFromTheFirstLevelThatHasIt)
{
	make(716, handle_level_irq);
	bool state = false;
	// No level answers: refused, and no level composes a message either.
	EXPECT_EQ(irq_get_irqchip_state(irq, IRQCHIP_STATE_PENDING, &state), -EINVAL);
	EXPECT_EQ(irq_chip_compose_msi_msg(&desc->irq_data, nullptr), -ENOSYS);

	struct irq_data parent = {};
	parent.common = &desc->irq_common_data;
	parent.chip = const_cast<struct irq_chip *>(&parent_chip);
	desc->irq_data.parent_data = &parent;
	EXPECT_EQ(irq_get_irqchip_state(irq, IRQCHIP_STATE_PENDING, &state), 0);
	EXPECT_TRUE(state);
	EXPECT_EQ(irq_get_irqchip_state(irq, IRQCHIP_STATE_ACTIVE, &state), 0);
	EXPECT_FALSE(state);
	// Setting has no level that can: refused.
	EXPECT_EQ(irq_set_irqchip_state(irq, IRQCHIP_STATE_PENDING, true), -EINVAL);
	desc->irq_data.parent_data = nullptr;
	EXPECT_EQ(irq_get_irqchip_state(717, IRQCHIP_STATE_PENDING, &state), -EINVAL);
}

} // namespace
