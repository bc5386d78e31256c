// Interrupt domains over a small table of descriptors: naming, lookup order, flat mappings and
// their reverse map, firmware-specifier mappings, and hierarchies (allocation order, trimming,
// failure clean-up, activation order, push and pop).
#include <gtest/gtest.h>
#include <zorvo/errno.h>
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/irqdomain.h>
#include <zorvo/slab.h>
#include <map>
#include <string>
#include <vector>
#include "../../env/printk_capture.h"
#include "../../env/host_sched.h"

extern "C" unsigned int zorvo_host_warn_count;

// ---- The descriptor table the domain code runs on -------------------------------------------

static constexpr struct irq_chip make_chip(const char *name)
{
	struct irq_chip c {};
	c.name = name;
	return c;
}

extern "C" {
const struct irq_chip no_irq_chip = make_chip("none");
int nr_irqs = 64;
}

static std::map<unsigned int, struct irq_desc *> descs;

extern "C" struct irq_desc *irq_to_desc(unsigned int irq)
{
	auto it = descs.find(irq);
	return it == descs.end() ? nullptr : it->second;
}

extern "C" struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data : nullptr;
}

static void new_desc(unsigned int irq)
{
	struct irq_desc *desc = static_cast<struct irq_desc *>(calloc(1, sizeof(*desc)));
	desc->irq_data.irq = irq;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.chip = const_cast<struct irq_chip *>(&no_irq_chip);
	desc->status_use_accessors = IRQ_NOREQUEST;
	descs[irq] = desc;
}

extern "C" int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
				 const struct irq_affinity_desc *affinity)
{
	(void)node, (void)owner, (void)affinity;
	if (irq >= 0)
		from = (unsigned int)irq;
	for (unsigned int start = from; start + cnt <= (unsigned int)nr_irqs; start++) {
		bool free = true;
		for (unsigned int i = 0; i < cnt; i++)
			free &= !descs.count(start + i);
		if (free) {
			for (unsigned int i = 0; i < cnt; i++)
				new_desc(start + i);
			return (int)start;
		}
		if (irq >= 0)
			return -EEXIST;
	}
	return -ENOMEM;
}

extern "C" void irq_free_descs(unsigned int irq, unsigned int cnt)
{
	for (unsigned int i = 0; i < cnt; i++) {
		free(irq_to_desc(irq + i));
		descs.erase(irq + i);
	}
}

extern "C" void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set)
{
	struct irq_desc *desc = irq_to_desc(irq);
	desc->status_use_accessors = (u32)((desc->status_use_accessors & ~clr) | set);
}

extern "C" void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	(void)is_chained, (void)name;
	irq_to_desc(irq)->handle_irq = handle;
}

extern "C" void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip,
					      irq_flow_handler_t handle, const char *name)
{
	(void)name;
	irq_to_desc(irq)->irq_data.chip = const_cast<struct irq_chip *>(chip ? chip : &no_irq_chip);
	irq_to_desc(irq)->handle_irq = handle;
}

extern "C" int irq_set_handler_data(unsigned int irq, void *data)
{
	irq_to_desc(irq)->irq_common_data.handler_data = data;
	return 0;
}

extern "C" void synchronize_irq(unsigned int irq) { (void)irq; }

// ---- Fixtures ---------------------------------------------------------------------------------

namespace {

bool requestable(unsigned int irq) { return !(irq_to_desc(irq)->status_use_accessors & IRQ_NOREQUEST); }

class DomainTest : public ::testing::Test {
protected:
	std::vector<struct irq_domain *> domains;
	std::vector<struct fwnode_handle *> nodes;

	void SetUp() override
	{
		// The domain mutexes are owned by the running task: make it the boot task.
		host_set_current(&host_boot_task);
		static bool radix_ready = (radix_tree_init(), true);
		(void)radix_ready;
		zorvo_host_log.clear();
	}
	void TearDown() override
	{
		for (auto it = domains.rbegin(); it != domains.rend(); ++it)
			irq_domain_remove(*it);
		for (struct fwnode_handle *fn : nodes)
			irq_domain_free_fwnode(fn);
		for (auto &[irq, desc] : descs)
			free(desc);
		descs.clear();
		irq_set_default_host(nullptr);
	}
	struct irq_domain *keep(struct irq_domain *d)
	{
		if (d && !IS_ERR(d))
			domains.push_back(d);
		return d;
	}
	struct fwnode_handle *named(const char *name)
	{
		nodes.push_back(irq_domain_alloc_named_fwnode(name));
		return nodes.back();
	}
	void forget(struct irq_domain *d) { std::erase(domains, d); }
};

TEST_F(DomainTest, NamesFollowTheFirmwareNodeAndTheBusToken)
{
	phys_addr_t pa = 0xfec00000;
	struct fwnode_handle *real = irq_domain_alloc_fwnode(&pa);
	nodes.push_back(real);
	struct fwnode_handle *id = irq_domain_alloc_named_id_fwnode("IO-APIC", 3);
	nodes.push_back(id);
	EXPECT_EQ(std::string(irqchip_fwnode_get_name(real)).rfind("irqchip@", 0), 0u);
	EXPECT_STREQ(irqchip_fwnode_get_name(id), "IO-APIC-3");

	struct irq_domain_info info = {};
	info.hwirq_max = 8;

	info.fwnode = named("VECTOR");
	EXPECT_STREQ(keep(irq_domain_instantiate(&info))->name, "VECTOR");
	info.fwnode = id;
	info.bus_token = DOMAIN_BUS_WIRED;
	EXPECT_STREQ(keep(irq_domain_instantiate(&info))->name, "IO-APIC-3-1");
	// A real node lends its own name when no token tells domains apart.
	info.fwnode = real;
	info.bus_token = DOMAIN_BUS_ANY;
	struct irq_domain *lent = keep(irq_domain_instantiate(&info));
	EXPECT_EQ(lent->name, irqchip_fwnode_get_name(real));
	EXPECT_FALSE(lent->flags & IRQ_DOMAIN_NAME_ALLOCATED);
	// Renaming by token makes the name the domain's own.
	irq_domain_update_bus_token(lent, DOMAIN_BUS_IPI);
	EXPECT_EQ(std::string(lent->name), std::string(irqchip_fwnode_get_name(real)) + "-6");
	EXPECT_TRUE(lent->flags & IRQ_DOMAIN_NAME_ALLOCATED);

	info.fwnode = nullptr;
	struct irq_domain *u1 = keep(irq_domain_instantiate(&info));
	struct irq_domain *u2 = keep(irq_domain_instantiate(&info));
	EXPECT_EQ(std::string(u1->name).rfind("unknown-", 0), 0u);
	EXPECT_STRNE(u1->name, u2->name);
}

TEST_F(DomainTest, RefusedCreationRequests)
{
	struct irq_domain_info info = {};
	info.fwnode = named("X");
	info.name_suffix = "msi";
	EXPECT_EQ(PTR_ERR(irq_domain_instantiate(&info)), -EINVAL);

	unsigned int warnings = zorvo_host_warn_count;
	info.name_suffix = nullptr;
	info.direct_max = 4;
	EXPECT_EQ(PTR_ERR(irq_domain_instantiate(&info)), -EINVAL);
	EXPECT_GT(zorvo_host_warn_count, warnings);

	info.direct_max = 0;
	info.init = [](struct irq_domain *) { return -ENODEV; };
	EXPECT_EQ(PTR_ERR(irq_domain_instantiate(&info)), -ENODEV);
}

TEST_F(DomainTest, LookupFindsTheNewestMatchingDomain)
{
	struct fwnode_handle *fn = named("PIC");
	struct irq_domain *older = keep(irq_domain_create_linear(fn, 8, nullptr, nullptr));
	struct irq_domain *newer = keep(irq_domain_create_linear(fn, 8, nullptr, nullptr));
	struct irq_fwspec spec = {};
	spec.fwnode = fn;
	EXPECT_EQ(irq_find_matching_fwspec(&spec, DOMAIN_BUS_ANY), newer);

	irq_domain_update_bus_token(older, DOMAIN_BUS_WIRED);
	EXPECT_EQ(irq_find_matching_fwspec(&spec, DOMAIN_BUS_WIRED), older);
	EXPECT_EQ(irq_find_matching_fwspec(&spec, DOMAIN_BUS_IPI), nullptr);
	spec.fwnode = nullptr;
	EXPECT_EQ(irq_find_matching_fwspec(&spec, DOMAIN_BUS_ANY), nullptr);
}

TEST_F(DomainTest, FlatMappingsThroughDirectSlotsAndTheTree)
{
	struct irq_domain *linear = keep(irq_domain_create_linear(named("LIN"), 4, nullptr, nullptr));
	struct irq_domain *tree = keep(irq_domain_create_tree(named("TREE"), nullptr, nullptr));

	struct {
		struct irq_domain *d;
		irq_hw_number_t hwirq;
	} cases[] = { { linear, 0 }, { linear, 3 }, { tree, 5 }, { tree, 100000 } };
	for (const auto &c : cases) {
		unsigned int virq = irq_create_mapping(c.d, c.hwirq);
		ASSERT_NE(virq, 0u) << c.d->name << " " << c.hwirq;
		EXPECT_EQ(irq_create_mapping(c.d, c.hwirq), virq) << "a second mapping is the first one";
		EXPECT_EQ(irq_find_mapping(c.d, c.hwirq), virq);
		EXPECT_EQ(irq_resolve_mapping(c.d, c.hwirq), irq_to_desc(virq));
		EXPECT_TRUE(requestable(virq));
	}
	EXPECT_EQ(linear->mapcount, 2u);
	EXPECT_EQ(tree->mapcount, 2u);

	unsigned int virq = irq_find_mapping(tree, 100000);
	irq_dispose_mapping(virq);
	EXPECT_EQ(irq_find_mapping(tree, 100000), 0u);
	EXPECT_EQ(irq_to_desc(virq), nullptr);
	EXPECT_EQ(tree->mapcount, 1u);
	irq_dispose_mapping(0);

	// Unmap everything before the domains go, as their owners must.
	for (const auto &c : cases)
		irq_dispose_mapping(irq_find_mapping(c.d, c.hwirq));
	EXPECT_EQ(tree->mapcount, 0u);
}

TEST_F(DomainTest, HardwareNumberLimitAndMapRefusal)
{
	static const struct irq_domain_ops refusing = [] {
		struct irq_domain_ops ops {};
		ops.map = [](struct irq_domain *, unsigned int, irq_hw_number_t hw) { return hw == 2 ? -ENODEV : 0; };
		return ops;
	}();
	struct irq_domain *d = keep(irq_domain_create_linear(named("LIM"), 4, &refusing, nullptr));

	EXPECT_NE(irq_create_mapping(d, 3), 0u);
	unsigned int warnings = zorvo_host_warn_count;
	EXPECT_EQ(irq_create_mapping(d, 4), 0u);
	EXPECT_GT(zorvo_host_warn_count, warnings);

	size_t before = descs.size();
	EXPECT_EQ(irq_create_mapping(d, 2), 0u);
	EXPECT_NE(zorvo_host_log.find("LIM didn't like hwirq-0x2"), std::string::npos);
	EXPECT_EQ(descs.size(), before) << "the descriptor of a refused mapping is freed";
	irq_dispose_mapping(irq_find_mapping(d, 3));
}

TEST_F(DomainTest, FwspecMappingReusesAndChecksTheTriggerType)
{
	struct fwnode_handle *fn = named("GPIO");
	static const struct irq_domain_ops twocell = [] {
		struct irq_domain_ops ops {};
		ops.translate = irq_domain_translate_twocell;
		return ops;
	}();
	keep(irq_domain_create_tree(fn, &twocell, nullptr));

	struct irq_fwspec spec = {};
	spec.fwnode = fn;
	spec.param_count = 2;
	spec.param[0] = 7;
	spec.param[1] = IRQ_TYPE_NONE;
	unsigned int virq = irq_create_fwspec_mapping(&spec);
	ASSERT_NE(virq, 0u);
	EXPECT_EQ(irq_get_trigger_type(virq), (u32)IRQ_TYPE_NONE);

	spec.param[1] = IRQ_TYPE_LEVEL_HIGH; // a type not set before is taken
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), virq);
	EXPECT_EQ(irq_get_trigger_type(virq), (u32)IRQ_TYPE_LEVEL_HIGH);
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), virq);

	spec.param[1] = IRQ_TYPE_EDGE_RISING; // a conflicting one is refused
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0u);
	EXPECT_NE(zorvo_host_log.find("type mismatch, failed to map hwirq-7 for <no-node>!"), std::string::npos);

	spec.param_count = 1; // too few cells for the translation
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0u);

	spec.fwnode = named("NOBODY");
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0u);
	EXPECT_NE(zorvo_host_log.find("irq: no irq domain found for <no-node> !"), std::string::npos);
	irq_dispose_mapping(virq);
}

TEST_F(DomainTest, LegacyAndSimpleDomainsAssociateTheirWholeRangeAtCreation)
{
	// Legacy: descriptors exist already; hardware numbers 2..5 become IRQs 40..43.
	ASSERT_EQ(__irq_alloc_descs(40, 40, 4, -1, nullptr, nullptr), 40);
	struct irq_domain *legacy = keep(irq_domain_create_legacy(named("LEG"), 4, 40, 2, nullptr, nullptr));
	ASSERT_NE(legacy, nullptr);
	for (unsigned int hw = 2; hw < 6; hw++)
		EXPECT_EQ(irq_find_mapping(legacy, hw), 38 + hw) << hw;
	EXPECT_EQ(irq_find_mapping(legacy, 1), 0u);
	EXPECT_EQ(irq_find_mapping(legacy, 6), 0u);
	EXPECT_EQ(legacy->mapcount, 4u);

	// Simple with a first IRQ: the descriptors are allocated there and the range associated.
	struct irq_domain *simple = keep(irq_domain_create_simple(named("SIM"), 3, 50, nullptr, nullptr));
	ASSERT_NE(simple, nullptr);
	for (unsigned int hw = 0; hw < 3; hw++) {
		EXPECT_EQ(irq_find_mapping(simple, hw), 50 + hw) << hw;
		EXPECT_TRUE(requestable(50 + hw));
	}
	for (struct irq_domain *d : { legacy, simple })
		for (irq_hw_number_t hw = 0; hw < 6; hw++)
			if (unsigned int virq = irq_find_mapping(d, hw))
				irq_dispose_mapping(virq);
}

TEST_F(DomainTest, RemovingTheDefaultHostLeavesNone)
{
	struct irq_domain *d = irq_domain_create_tree(named("DEF"), nullptr, nullptr);
	irq_set_default_host(d);
	EXPECT_EQ(irq_get_default_host(), d);
	// Without a domain, mappings go to the default one.
	unsigned int virq = irq_create_mapping(nullptr, 9);
	EXPECT_EQ(irq_find_mapping(d, 9), virq);
	irq_dispose_mapping(virq);
	irq_domain_remove(d);
	EXPECT_EQ(irq_get_default_host(), nullptr);
	EXPECT_EQ(irq_create_mapping(nullptr, 9), 0u);
}

// ---- Hierarchies -------------------------------------------------------------------------------

// A three-level hierarchy (outer -> middle -> inner) whose levels log what they are asked to do.
struct level {
	const char *name;
	struct irq_chip chip;
	bool leave_chip_empty = false;
	// Cut the hierarchy at this level: instead of allocating the inner levels, or after them.
	enum { keep, instead_of_parent, after_parent } disconnect = keep;
	int fail_alloc = 0;
	int fail_activate = 0;
	std::vector<std::string> *log;
};

static struct level *level_of(struct irq_domain *d) { return static_cast<struct level *>(d->host_data); }

static int level_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	struct level *l = level_of(d);
	if (d->parent && l->disconnect != level::instead_of_parent) {
		int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
		if (ret)
			return ret;
	}
	l->log->push_back(std::string("alloc ") + l->name);
	if (l->fail_alloc)
		return l->fail_alloc;
	for (unsigned int i = 0; i < nr; i++) {
		if (l->disconnect != level::keep)
			irq_domain_disconnect_hierarchy(d, virq + i);
		else if (l->leave_chip_empty)
			irq_domain_get_irq_data(d, virq + i)->chip = nullptr;
		else
			irq_domain_set_hwirq_and_chip(d, virq + i, 100 + virq + i, &l->chip, l);
	}
	return 0;
}

static void level_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	level_of(d)->log->push_back(std::string("free ") + level_of(d)->name);
	irq_domain_free_irqs_common(d, virq, nr);
}

static int level_activate(struct irq_domain *d, struct irq_data *irqd, bool reserve)
{
	(void)irqd, (void)reserve;
	level_of(d)->log->push_back(std::string("activate ") + level_of(d)->name);
	return level_of(d)->fail_activate;
}

static void level_deactivate(struct irq_domain *d, struct irq_data *irqd)
{
	(void)irqd;
	level_of(d)->log->push_back(std::string("deactivate ") + level_of(d)->name);
}

static const struct irq_domain_ops level_ops = [] {
	struct irq_domain_ops ops {};
	ops.alloc = level_alloc;
	ops.free = level_free;
	ops.activate = level_activate;
	ops.deactivate = level_deactivate;
	return ops;
}();

class HierarchyTest : public DomainTest {
protected:
	std::vector<std::string> log;
	struct level inner { "inner", make_chip("INNER"), false, level::keep, 0, 0, &log };
	struct level middle { "middle", make_chip("MIDDLE"), false, level::keep, 0, 0, &log };
	struct level outer { "outer", make_chip("OUTER"), false, level::keep, 0, 0, &log };
	struct irq_domain *din, *dmid, *dout;

	void SetUp() override
	{
		DomainTest::SetUp();
		din = keep(irq_domain_create_hierarchy(nullptr, 0, 0, named("inner"), &level_ops, &inner));
		dmid = keep(irq_domain_create_hierarchy(din, 0, 0, named("middle"), &level_ops, &middle));
		dout = keep(irq_domain_create_hierarchy(dmid, 0, 0, named("outer"), &level_ops, &outer));
	}
	std::vector<std::string> take_log() { return std::exchange(log, {}); }
	unsigned int levels(unsigned int virq)
	{
		unsigned int n = 0;
		for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
			n++;
		return n;
	}
};

using strings = std::vector<std::string>;

TEST_F(HierarchyTest, AllocationRunsInnermostFirstAndFillsEveryReverseMap)
{
	EXPECT_EQ(din->root, din);
	EXPECT_EQ(dout->root, din);

	int virq = irq_domain_alloc_irqs(dout, 2, -1, nullptr);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(take_log(), (strings{ "alloc inner", "alloc middle", "alloc outer" }));
	for (unsigned int v = (unsigned int)virq; v < (unsigned int)virq + 2; v++) {
		EXPECT_EQ(levels(v), 3u);
		EXPECT_TRUE(requestable(v));
		for (struct irq_domain *d : { din, dmid, dout }) {
			EXPECT_EQ(irq_find_mapping(d, 100 + v), v) << d->name;
			EXPECT_EQ(irq_domain_get_irq_data(d, v)->domain, d);
		}
	}
	EXPECT_EQ(dmid->mapcount, 2u);

	irq_domain_free_irqs((unsigned int)virq, 2);
	EXPECT_EQ(take_log(), (strings{ "free outer", "free middle", "free inner", "free outer", "free middle",
					 "free inner" }));
	EXPECT_EQ(irq_find_mapping(din, 100 + (unsigned int)virq), 0u);
	EXPECT_EQ(din->mapcount, 0u);
	EXPECT_EQ(irq_to_desc((unsigned int)virq), nullptr);
}

TEST_F(HierarchyTest, FailuresLeaveNothingBehind)
{
	struct {
		const char *what;
		struct level *l;
		bool empty_chip;
		int fail;
		int expected;
	} cases[] = {
		{ "outer level leaves its chip empty", &outer, true, 0, -EINVAL },
		{ "middle level leaves its chip empty", &middle, true, 0, -EINVAL },
		{ "inner level fails", &inner, false, -ENOSPC, -ENOSPC },
	};
	for (const auto &c : cases) {
		c.l->leave_chip_empty = c.empty_chip;
		c.l->fail_alloc = c.fail;
		size_t before = descs.size();
		EXPECT_EQ(irq_domain_alloc_irqs(dout, 1, -1, nullptr), c.expected) << c.what;
		EXPECT_EQ(descs.size(), before) << c.what;
		for (struct irq_domain *d : { din, dmid, dout }) {
			EXPECT_EQ(d->mapcount, 0u) << c.what;
			EXPECT_TRUE(radix_tree_empty(&d->revmap_tree)) << c.what;
		}
		c.l->leave_chip_empty = false;
		c.l->fail_alloc = 0;
	}
}

TEST_F(HierarchyTest, TrimMarkerCutsTheInnerLevels)
{
	middle.disconnect = level::instead_of_parent;
	int virq = irq_domain_alloc_irqs(dout, 2, -1, nullptr);
	ASSERT_GT(virq, 0);
	for (unsigned int v = (unsigned int)virq; v < (unsigned int)virq + 2; v++) {
		EXPECT_EQ(levels(v), 1u);
		EXPECT_EQ(irq_find_mapping(dout, 100 + v), v);
		EXPECT_EQ(irq_domain_get_irq_data(din, v), nullptr);
		std::string line = "IRQ" + std::to_string(v) + ": trimming hierarchy from middle";
		size_t at = zorvo_host_log.find(line);
		EXPECT_NE(at, std::string::npos);
		EXPECT_EQ(zorvo_host_log.find(line, at + 1), std::string::npos) << "logged once per IRQ";
	}
	EXPECT_EQ(din->mapcount, 0u);
	irq_domain_free_irqs((unsigned int)virq, 2);

	// A level with a chip inside the marker is an inconsistent hierarchy.
	middle.disconnect = level::after_parent;
	size_t before = descs.size();
	EXPECT_EQ(irq_domain_alloc_irqs(dout, 1, -1, nullptr), -EINVAL);
	EXPECT_EQ(descs.size(), before);
}

TEST_F(HierarchyTest, ActivationRunsInnermostFirstAndUndoesOnFailure)
{
	int virq = irq_domain_alloc_irqs(dout, 1, -1, nullptr);
	ASSERT_GT(virq, 0);
	struct irq_data *irqd = irq_get_irq_data((unsigned int)virq);
	take_log();

	EXPECT_EQ(irq_domain_activate_irq(irqd, false), 0);
	EXPECT_EQ(take_log(), (strings{ "activate inner", "activate middle", "activate outer" }));
	EXPECT_TRUE(irqd_is_activated(irqd));
	EXPECT_EQ(irq_domain_activate_irq(irqd, false), 0);
	EXPECT_TRUE(take_log().empty()) << "an active IRQ is not activated again";

	irq_domain_deactivate_irq(irqd);
	EXPECT_EQ(take_log(), (strings{ "deactivate outer", "deactivate middle", "deactivate inner" }));
	EXPECT_FALSE(irqd_is_activated(irqd));

	outer.fail_activate = -ENOSPC;
	EXPECT_EQ(irq_domain_activate_irq(irqd, false), -ENOSPC);
	EXPECT_EQ(take_log(), (strings{ "activate inner", "activate middle", "activate outer", "deactivate middle",
					 "deactivate inner" }));
	EXPECT_FALSE(irqd_is_activated(irqd));
	irq_domain_free_irqs((unsigned int)virq, 1);
}

TEST_F(HierarchyTest, PushAndPopMoveTheReverseMapWithTheLevel)
{
	// An IRQ of the middle domain, then a level pushed on top of it at run time.
	int virq = irq_domain_alloc_irqs(dmid, 1, -1, nullptr);
	ASSERT_GT(virq, 0);
	unsigned int v = (unsigned int)virq;
	struct irq_data *embedded = irq_get_irq_data(v);
	ASSERT_EQ(irq_find_mapping(dmid, 100 + v), v);

	EXPECT_EQ(irq_domain_push_irq(din, virq, nullptr), -EINVAL) << "the parent must be the current outer level";
	ASSERT_EQ(irq_domain_push_irq(dout, virq, nullptr), 0);
	EXPECT_EQ(levels(v), 3u);
	EXPECT_EQ(embedded->domain, dout);
	// The middle level now lives in a separate copy, and its reverse map follows it.
	struct irq_data *mid = irq_domain_get_irq_data(dmid, v);
	ASSERT_NE(mid, embedded);
	unsigned int found;
	EXPECT_EQ(__irq_resolve_mapping(dmid, 100 + v, &found), irq_to_desc(v));
	EXPECT_EQ(radix_tree_lookup(&dmid->revmap_tree, 100 + v), mid);
	EXPECT_EQ(radix_tree_lookup(&dout->revmap_tree, 100 + v), embedded);

	EXPECT_EQ(irq_domain_pop_irq(dmid, virq), -EINVAL) << "only the outermost level pops";
	ASSERT_EQ(irq_domain_pop_irq(dout, virq), 0);
	EXPECT_EQ(levels(v), 2u);
	EXPECT_EQ(embedded->domain, dmid);
	EXPECT_EQ(radix_tree_lookup(&dmid->revmap_tree, 100 + v), embedded);
	EXPECT_EQ(radix_tree_lookup(&dout->revmap_tree, 100 + v), nullptr);
	EXPECT_EQ(dout->mapcount, 0u);
	irq_domain_free_irqs(v, 1);
}

} // namespace
