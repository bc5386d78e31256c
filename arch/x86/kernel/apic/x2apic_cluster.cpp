/*
 * The "cluster x2apic" driver: logical destinations. A physical APIC ID p belongs to cluster
 * p >> 4 and has the logical ID (cluster << 16) | (1 << (p & 0xf)), so one logical IPI reaches
 * any subset of the sixteen CPUs of a cluster.
 */
#include <asm/apic.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <zorvo/bitmap.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/memblock.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/start_kernel.h>
#include "local.h"

/* The CPUs of this CPU's cluster; CPUs of one cluster share one mask. */
static DEFINE_PER_CPU(struct cpumask *, cluster_masks);
/* Scratch copy of a destination mask, used with interrupts off. */
static DEFINE_PER_CPU(struct cpumask, ipi_mask);
/* Logical ID of each CPU; at least 16 entries. */
static u32 *x86_cpu_to_logical_apicid;

extern "C" void x2apic_cluster_set_logical_id(unsigned int cpu, u32 ldr)
{
	x86_cpu_to_logical_apicid[cpu] = ldr;
}

extern "C" u32 x2apic_calc_apicid(unsigned int cpu)
{
	return x86_cpu_to_logical_apicid[cpu];
}

static void x2apic_send_IPI(int cpu, int vector)
{
	u32 dest = x86_cpu_to_logical_apicid[cpu];

	weak_wrmsr_fence();
	__x2apic_send_IPI_dest(dest, vector, APIC_DEST_LOGICAL);
}

/* One logical IPI per cluster that mask touches. */
static void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, int apic_dest)
{
	unsigned int this_cpu = smp_processor_id();
	struct cpumask *tmpmsk;
	unsigned long flags;

	weak_wrmsr_fence();
	local_irq_save(flags);

	tmpmsk = this_cpu_ptr(&ipi_mask);
	cpumask_copy(tmpmsk, mask);
	if (apic_dest != APIC_DEST_ALLINC)
		cpumask_clear_cpu(this_cpu, tmpmsk);

	x2apic_send_to_clusters(
		tmpmsk, [](unsigned int c) { return (const struct cpumask *)per_cpu(cluster_masks, c); },
		[](unsigned int c) { return x86_cpu_to_logical_apicid[c]; },
		[vector](u32 dest) { __x2apic_send_IPI_dest(dest, vector, APIC_DEST_LOGICAL); });
	local_irq_restore(flags);
}

static void x2apic_send_IPI_mask(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLINC);
}

static void x2apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLBUT);
}

extern "C" void init_x2apic_ldr(void)
{
	struct cpumask *cmsk = this_cpu_read(cluster_masks);
	static bool warned;

	if (!cmsk) {
		if (!warned) {
			warned = true;
			WARN(1, "x2apic: CPU%d has no cluster mask\n", smp_processor_id());
		}
		return;
	}
	cpumask_set_cpu(smp_processor_id(), cmsk);
}

/* Gives cmsk to every present CPU of cluster, after the CPU that allocated it. */
static void prefill_clustermask(struct cpumask *cmsk, unsigned int cpu, u32 cluster)
{
	static bool warned;
	unsigned int cpu_i;

	for_each_present_cpu(cpu_i) {
		struct cpumask **cpu_cmsk = &per_cpu(cluster_masks, cpu_i);
		u32 apicid = apic->cpu_present_to_apicid(cpu_i);

		if (apicid == BAD_APICID || cpu_i == cpu || (apicid >> 4) != cluster)
			continue;
		if (*cpu_cmsk == cmsk) {
			if (!warned) {
				warned = true;
				WARN(1, "x2apic: CPU%u already shares the cluster mask\n", cpu_i);
			}
			continue;
		}
		BUG_ON(*cpu_cmsk);
		*cpu_cmsk = cmsk;
	}
}

static int alloc_clustermask(unsigned int cpu, u32 cluster, int node)
{
	struct cpumask *cmsk;
	unsigned int cpu_i;

	/* After boot a CPU of the same cluster may already hold the mask to share. */
	if (system_state >= SYSTEM_RUNNING) {
		for_each_possible_cpu(cpu_i) {
			u32 apicid = apic->cpu_present_to_apicid(cpu_i);

			if (apicid != BAD_APICID && (apicid >> 4) == cluster) {
				cmsk = per_cpu(cluster_masks, cpu_i);
				if (cmsk) {
					per_cpu(cluster_masks, cpu) = cmsk;
					return 0;
				}
			}
		}
	}
	cmsk = (struct cpumask *)kzalloc_node(sizeof(*cmsk), GFP_KERNEL, node);
	if (!cmsk)
		return -ENOMEM;
	per_cpu(cluster_masks, cpu) = cmsk;
	prefill_clustermask(cmsk, cpu, cluster);
	return 0;
}

extern "C" int x2apic_prepare_cpu(unsigned int cpu)
{
	u32 phys_apicid = apic->cpu_present_to_apicid(cpu);
	u32 cluster = phys_apicid >> 4;

	x86_cpu_to_logical_apicid[cpu] = x2apic_cluster_logical_id(phys_apicid);
	if (!per_cpu(cluster_masks, cpu) && alloc_clustermask(cpu, cluster, NUMA_NO_NODE) < 0)
		return -ENOMEM;
	cpumask_clear(&per_cpu(ipi_mask, cpu));
	return 0;
}

extern "C" int x2apic_dead_cpu(unsigned int dead_cpu)
{
	struct cpumask *cmsk = per_cpu(cluster_masks, dead_cpu);

	if (cmsk)
		cpumask_clear_cpu(dead_cpu, cmsk);
	return 0;
}

extern "C" int x2apic_cluster_probe(void)
{
	unsigned int cpu, size = nr_cpu_ids > 16 ? nr_cpu_ids : 16;

	if (!x2apic_mode)
		return 0;

	x86_cpu_to_logical_apicid = (u32 *)kcalloc(size, sizeof(u32), GFP_KERNEL);
	if (!x86_cpu_to_logical_apicid)
		return 0;

	/*
	 * Not built yet: CPU hotplug states ("x86/x2apic:prepare", CPUHP_X2APIC_PREPARE); the
	 * preparation runs here for the CPUs already present, as the registration would.
	 */
	for_each_present_cpu(cpu) {
		if (x2apic_prepare_cpu(cpu) < 0) {
			pr_err("Failed to register X2APIC_PREPARE\n");
			kfree(x86_cpu_to_logical_apicid);
			x86_cpu_to_logical_apicid = nullptr;
			return 0;
		}
	}
	init_x2apic_ldr();
	return 1;
}

static int x2apic_cluster_madt_oem_check(char *, char *)
{
	return x2apic_enabled();
}

struct apic apic_x2apic_cluster = {
	.eoi = native_apic_msr_eoi,
	.native_eoi = nullptr,
	.write = native_apic_msr_write,
	.read = native_apic_msr_read,
	.wait_icr_idle = nullptr,
	.safe_wait_icr_idle = nullptr,
	.send_IPI = x2apic_send_IPI,
	.send_IPI_mask = x2apic_send_IPI_mask,
	.send_IPI_mask_allbutself = x2apic_send_IPI_mask_allbutself,
	.send_IPI_allbutself = x2apic_send_IPI_allbutself,
	.send_IPI_all = x2apic_send_IPI_all,
	.send_IPI_self = x2apic_send_IPI_self,
	.disable_esr = 0,
	.dest_mode_logical = 1,
	.x2apic_set_max_apicid = 1,
	.nmi_to_offline_cpu = 1,
	.calc_dest_apicid = x2apic_calc_apicid,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.max_apic_id = 0xffffffffu,
	.probe = x2apic_cluster_probe,
	.acpi_madt_oem_check = x2apic_cluster_madt_oem_check,
	.init_apic_ldr = init_x2apic_ldr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.get_apic_id = x2apic_get_apic_id,
	.wakeup_secondary_cpu = nullptr,
	.wakeup_secondary_cpu_64 = nullptr,
	.name = "cluster x2apic",
};
