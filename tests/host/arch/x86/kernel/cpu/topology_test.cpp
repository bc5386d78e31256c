// Topology: CPUID topology leaves decoded into domain shifts and identifiers for Intel and AMD
// shapes, and APIC-id registration into CPU numbers, unit maps and refusals.
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "cpu_fixture.h"
#include "cpu.h"
#include <asm/apicdef.h>
#include <asm/setup.h>
#include <asm/topology.h>
#include <zorvo/cpumask.h>

extern "C" int smp_found_config;

/* Loads a vendor with the given highest leaf and a leaf-1 EBX (APIC id and logical-CPU count). */
static void vendor(const char *v, u32 max_leaf, u32 ebx1, u32 max_ext = 0x80000000)
{
	fake_cpu_set_vendor(v, max_leaf);
	fake_cpu_set_cpuid(1, 0, 0x000906e0, ebx1, 0, 1U << 28 /* ht */);
	fake_cpu_set_cpuid(0x80000000, 0, max_ext, 0, 0, 0);
	boot_cpu_data.cpuid_level = max_leaf;
	boot_cpu_data.extended_cpuid_level = max_ext;
}

static void expect_shifts(std::initializer_list<unsigned int> want)
{
	unsigned int d = 0;
	for (unsigned int s : want)
		EXPECT_EQ(x86_topo_system.dom_shifts[d++], s) << "domain " << d - 1;
}

/* A level of a topology leaf: shift, logical CPUs at that level, level type. */
static void level(u32 leaf, u32 sub, u32 shift, u32 ncpus, u32 type, u32 apicid)
{
	fake_cpu_set_cpuid(leaf, sub, shift, ncpus, (type << 8) | sub, apicid);
}

TEST_F(CpuTest, IntelLeaf1FGivesEveryDomainAndTheIdentifiersOfTheApicId)
{
	vendor("GenuineIntel", 0x1f, 0x13U << 24);
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	level(0x1f, 0, 1, 2, 1, 0x13);  /* SMT: 2 threads */
	level(0x1f, 1, 4, 16, 2, 0x13); /* core: 8 cores */
	level(0x1f, 2, 5, 32, 5, 0x13); /* die: 2 dies */
	cpu_init_topology(&boot_cpu_data);

	expect_shifts({ 1, 4, 4, 4, 5, 5, 5 });
	const unsigned int sizes[] = { 2, 8, 1, 1, 2, 1, 1 };
	for (unsigned int d = 0; d < TOPO_MAX_DOMAIN; d++)
		EXPECT_EQ(x86_topo_system.dom_size[d], sizes[d]) << "domain " << d;
	const cpuinfo_topology &t = boot_cpu_data.topo;
	EXPECT_EQ(t.apicid, 0x13u);
	EXPECT_EQ(t.pkg_id, 0u);  /* 0x13 >> 5 */
	EXPECT_EQ(t.die_id, 1u);  /* 0x13 >> 4 */
	EXPECT_EQ(t.core_id, 9u); /* (0x13 & 31) >> 1 */
	EXPECT_EQ(t.cu_id, 0xffu);
	EXPECT_TRUE(cpu_has(&boot_cpu_data, X86_FEATURE_XTOPOLOGY));
}

TEST_F(CpuTest, TopologyLeafFaultsAreLoggedAndRepaired)
{
	/* Leaf 0xB with an SMT shift of 0 for two threads: the shift becomes 1, warned once. */
	vendor("GenuineIntel", 0xb, 0);
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	level(0xb, 0, 0, 2, 1, 0);
	level(0xb, 1, 3, 8, 2, 0);
	std::string log = logged([] { cpu_init_topology(&boot_cpu_data); });
	EXPECT_NE(log.find("[Firmware Bug]: CPUID leaf 0xb subleaf 0 has shift level 0 but 2 CPUs. Fixing it up."),
		  std::string::npos) << log;
	expect_shifts({ 1, 3, 3, 3, 3, 3, 3 });

	/* A level type beyond leaf 0x1F's range takes the domain after the previous one; an EDX that
	 * differs between subleaves is a firmware bug, reported but not fatal. */
	fake_cpu_reset();
	vendor("GenuineIntel", 0x1f, 0);
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	level(0x1f, 0, 1, 2, 1, 4);
	level(0x1f, 1, 3, 8, 2, 5);
	level(0x1f, 2, 6, 64, 9, 4);
	log = logged([] { cpu_init_topology(&boot_cpu_data); });
	EXPECT_NE(log.find("Topology: leaf 0x1f:2 Unknown domain type 9"), std::string::npos) << log;
	EXPECT_NE(log.find("[Firmware Bug]: CPUID leaf 0x1f subleaf 1 APIC ID mismatch 4 != 5"), std::string::npos)
		<< log;
	expect_shifts({ 1, 3, 6, 6, 6, 6, 6 });
	EXPECT_EQ(boot_cpu_data.topo.initial_apicid, 4u);
}

TEST_F(CpuTest, LegacyParseSplitsTheLeaf1CountIntoCoresAndThreads)
{
	struct {
		u32 nproc;   /* CPUID 1 EBX bits 23:16 */
		u32 leaf4;   /* CPUID 4 EAX */
		bool ht;
		unsigned int smt, core;
	} cases[] = {
		{ 8, (3U << 26) | 1, true, 1, 3 },  /* 4 cores of 2 threads */
		{ 4, (3U << 26) | 1, true, 0, 2 },  /* 4 cores, one thread each */
		{ 2, 0, true, 1, 1 },               /* no cache leaf: one core of 2 threads */
		{ 16, (7U << 26) | 1, false, 0, 3 }, /* without HT the count in leaf 1 is ignored */
	};
	for (const auto &t : cases) {
		fake_cpu_reset();
		memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
		vendor("GenuineIntel", 4, t.nproc << 16);
		boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
		fake_cpu_set_cpuid(4, 0, t.leaf4, 0, 0, 0);
		if (t.ht)
			set_cpu_cap(&boot_cpu_data, X86_FEATURE_HT);
		cpu_init_topology(&boot_cpu_data);
		EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_SMT_DOMAIN], t.smt) << t.nproc;
		EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_CORE_DOMAIN], t.core) << t.nproc;
		EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_PKG_DOMAIN], t.core) << t.nproc;
	}
}

TEST_F(CpuTest, AmdLeavesGiveCoresThreadsAndNodes)
{
	/* Family 0x17 without topology leaves: 0x80000008 gives 8 cores, 0x8000001E 2 threads per
	 * core and 2 nodes per package, this CPU on node 3. */
	vendor("AuthenticAMD", 0xd, 0x05U << 24, 0x8000001e);
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	boot_cpu_data.x86 = 0x17;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_TOPOEXT);
	fake_cpu_set_cpuid(0x80000008, 0, 0, 0, 0x7, 0);
	fake_cpu_set_cpuid(0x8000001e, 0, 0x05, 1U << 8, (1U << 8) | 3, 0);
	cpu_init_topology(&boot_cpu_data);
	expect_shifts({ 1, 3, 3, 3, 3, 3, 3 });
	EXPECT_EQ(boot_cpu_data.topo.initial_apicid, 5u);
	EXPECT_EQ(boot_cpu_data.topo.core_id, 2u); /* 5 >> 1 */
	EXPECT_EQ(boot_cpu_data.topo.amd_node_id, 3u);
	EXPECT_EQ(__amd_nodes_per_pkg, 2u);
	EXPECT_TRUE(cpu_has(&boot_cpu_data, X86_FEATURE_AMD_DCM));

	/* An explicit core-id size in 0x80000008 wins over the core count; without topoext the last
	 * level cache is the APIC id above the cores. */
	fake_cpu_reset();
	memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	vendor("AuthenticAMD", 0xd, 0x21U << 24, 0x80000008);
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	boot_cpu_data.x86 = 0x10;
	fake_cpu_set_cpuid(0x80000008, 0, 0, 0, (4U << 12) | 5, 0);
	cpu_init_topology(&boot_cpu_data);
	expect_shifts({ 0, 4, 4, 4, 4, 4, 4 });
	EXPECT_EQ(boot_cpu_data.topo.llc_id, 2u); /* 0x21 >> 4 */
	EXPECT_EQ(__amd_nodes_per_pkg, 1u);
}

/* Registration keeps boot-long state, so each scenario runs in a child process of its own; the
 * child's exit code names the first check that failed. */
template <typename F> static int in_child(F f)
{
	fflush(nullptr);
	pid_t pid = fork();
	if (!pid) {
		f();
		_exit(99);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TopoRegistry : public CpuTest {
protected:
	void SetUp() override
	{
		CpuTest::SetUp();
		/* Template: 2 threads per core, 8 cores per package. */
		const unsigned int shifts[] = { 1, 4, 4, 4, 4, 4, 4 };
		for (unsigned int d = 0; d < TOPO_MAX_DOMAIN; d++)
			x86_topo_system.dom_shifts[d] = shifts[d];
		boot_cpu_data.x86 = 6;
		fake_cpu_set_msr(MSR_IA32_APICBASE, 0xfee00000 | MSR_IA32_APICBASE_BSP);
		smp_found_config = 1;
		nr_cpu_ids = NR_CPUS;
	}
};

TEST_F(TopoRegistry, CpuNumbersUnitsAndRefusals)
{
	auto scenario = [] {
		topology_register_boot_apic(2);
		/* Firmware lists the boot CPU again, other CPUs, one twice, one absent, one too big. */
		const struct { u32 id; bool present; } listed[] = {
			{ 0, true }, { 2, true }, { 1, true }, { 3, true }, { 3, true }, { 0x10, true },
			{ 0x11, false }, { 0x8000, true },
		};
		std::string log = logged([&] {
			for (const auto &l : listed)
				topology_register_apic(l.id, 0, l.present);
			topology_init_possible_cpus();
		});
		if (cpuid_to_apicid[0] != 2 || cpuid_to_apicid[1] != 0 || cpuid_to_apicid[2] != 1 ||
		    cpuid_to_apicid[3] != 3 || cpuid_to_apicid[4] != 0x10 || cpuid_to_apicid[5] != 0x11)
			_exit(10);
		if (log.find("CPU topo: APIC ID 8000 exceeds kernel limit of: 7fff") == std::string::npos)
			_exit(11);
		if (log.find("CPU topo: Allowing 5 present CPUs plus 1 hotplug CPUs") == std::string::npos ||
		    log.find("CPU topo: Rejected CPUs 1") == std::string::npos ||
		    log.find("CPU topo: Max. logical packages:   2") == std::string::npos ||
		    log.find("CPU topo: Max. threads per core:   2") == std::string::npos ||
		    log.find("CPU topo: Num. cores per package:     2") == std::string::npos ||
		    log.find("CPU topo: Num. threads per package:   4") == std::string::npos)
			_exit(12);
		if (!cpu_present(4) || cpu_present(5) || !cpu_possible(5) || cpu_possible(6) || nr_cpu_ids != 6)
			_exit(13);
		if (topology_get_logical_id(0x11, TOPO_PKG_DOMAIN) != 1 ||
		    topology_get_logical_id(3, TOPO_CORE_DOMAIN) != 1 ||
		    topology_get_logical_id(0x40, TOPO_PKG_DOMAIN) != -ENODEV ||
		    topology_get_logical_id(0x8000, TOPO_SMT_DOMAIN) != -ERANGE)
			_exit(14);
		if (topology_unit_count(0x10, TOPO_SMT_DOMAIN, TOPO_PKG_DOMAIN) != 2 ||
		    topology_unit_count(0x40, TOPO_SMT_DOMAIN, TOPO_PKG_DOMAIN) != 0 ||
		    topology_unit_count(0, TOPO_PKG_DOMAIN, TOPO_CORE_DOMAIN) != 0)
			_exit(15);
		/* The hot-pluggable CPU got a number and can be plugged; an unknown APIC cannot. */
		if (topology_hotplug_apic(0x11, 0) != 5 || !cpu_present(5) || topology_hotplug_apic(0x20, 0) != -ENODEV ||
		    topology_hotplug_apic(0x9000, 0) != -EINVAL)
			_exit(16);
		_exit(0);
	};
	EXPECT_EQ(in_child(scenario), 0);
}

TEST_F(TopoRegistry, CpuLimitAndPossibleCpusOption)
{
	auto scenario = [] {
		nr_cpu_ids = 3;
		topology_register_boot_apic(0);
		std::string log = logged([] {
			for (u32 id = 1; id < 6; id++)
				topology_register_apic(id, id, true);
		});
		if (log.find("CPU topo: CPU limit of 3 reached. Ignoring further CPUs") == std::string::npos)
			_exit(10);
		if (cpuid_to_apicid[2] != 2 || cpuid_to_apicid[3] != TOPO_INVALID_APIC_ID)
			_exit(11);
		log = logged([] { topology_init_possible_cpus(); });
		if (log.find("CPU topo: Allowing 3 present CPUs plus 0 hotplug CPUs") == std::string::npos ||
		    log.find("CPU topo: Rejected CPUs 3") == std::string::npos)
			_exit(12);
		_exit(0);
	};
	EXPECT_EQ(in_child(scenario), 0);
}

TEST_F(TopoRegistry, ApicListedFirstThatIsNotTheBootCpuIsRefusedWithoutTheBspMark)
{
	auto scenario = [] {
		fake_cpu_set_msr(MSR_IA32_APICBASE, 0xfee00000); /* this CPU is not the real BSP */
		topology_register_boot_apic(1);
		std::string log = logged([] {
			topology_register_apic(0, 0, true);
			topology_register_apic(2, 2, true);
		});
		if (log.find("CPU topo: Boot CPU APIC ID not the first enumerated APIC ID: 1 != 0") == std::string::npos ||
		    log.find("CPU topo: Crash kernel detected. Disabling real BSP to prevent machine INIT") ==
			    std::string::npos)
			_exit(10);
		/* APIC 0 never gets a number: sending it INIT would reset the machine. */
		if (cpuid_to_apicid[1] != 2)
			_exit(11);
		_exit(0);
	};
	EXPECT_EQ(in_child(scenario), 0);
}
