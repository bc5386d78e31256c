// The local APIC and the IO-APIC on the running machine: inter-processor interrupts sent to this
// CPU through each targeted path arrive once, the APIC timer drives the tick at HZ, the timer's
// IO-APIC pin is programmed from its vector, and spurious vectors are counted without an oops.
#include <zorvo/clockchips.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/gfp.h>
#include <zorvo/memblock.h>
#include <zorvo/irq.h>
#include <zorvo/ktest.h>
#include <zorvo/percpu.h>
#include <zorvo/preempt.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <zorvo/tick.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <asm/page_types.h>
#include <asm/irqflags.h>
#include <asm/irq_vectors.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>

/* Waits up to `ms` of counter time for *counter to move past start; returns how far it moved. */
static unsigned int wait_counter(unsigned int *counter, unsigned int start, u64 ms)
{
	u64 t0 = rdtsc_ordered(), span = (u64)tsc_khz * ms;

	while (READ_ONCE(*counter) == start && rdtsc_ordered() - t0 < span)
		cpu_relax();
	return READ_ONCE(*counter) - start;
}

KTEST(apic, ipis_to_this_cpu_arrive_once_on_every_path)
{
	KASSERT(tsc_khz != 0);
	KASSERT(!irqs_disabled());

	struct {
		const char *path;
		void (*send)(unsigned int cpu);
	} paths[] = {
		{ "self", [](unsigned int) { __apic_send_IPI_self(IRQ_WORK_VECTOR); } },
		{ "single", [](unsigned int cpu) { __apic_send_IPI((int)cpu, IRQ_WORK_VECTOR); } },
		{ "mask", [](unsigned int cpu) { __apic_send_IPI_mask(cpumask_of(cpu), IRQ_WORK_VECTOR); } },
		{ "mask-but-self", [](unsigned int cpu) {
			  /* This CPU is excluded: the IPI must not arrive (checked below). */
			  __apic_send_IPI_mask_allbutself(cpumask_of(cpu), IRQ_WORK_VECTOR);
		  } },
	};
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	unsigned int *count = &this_cpu_ptr(&irq_stat)->apic_irq_work_irqs;
	for (const auto &p : paths) {
		unsigned int start = READ_ONCE(*count);
		p.send(cpu);
		unsigned int moved = wait_counter(count, start, 20);
		unsigned int want = strcmp(p.path, "mask-but-self") ? 1 : 0;
		KEXPECT_EQ(moved, want);
		if (moved != want)
			pr_info("ktest: apic: path %s: %u interrupts\n", p.path, moved);
	}
	preempt_enable();
}

KTEST(apic, timer_drives_the_tick_at_hz)
{
	KASSERT(tsc_khz != 0);
	struct clock_event_device *lapic = this_cpu_ptr(&lapic_events);
	struct tick_device *td = tick_get_device((int)smp_processor_id());
	KASSERT(lapic->name != nullptr);
	KEXPECT_EQ(td->evtdev, lapic);
	KEXPECT(!(lapic->features & CLOCK_EVT_FEAT_DUMMY));
	KASSERT(lapic_timer_period >= 10000);

	unsigned long flags;
	local_irq_save(flags);
	u32 lvtt = apic_read(APIC_LVTT), tmict = apic_read(APIC_TMICT), tdcr = apic_read(APIC_TDCR);
	// The counter's rate, measured against the TSC over 4 ms (less than one 10 ms period, so
	// the count reloads at most once): it must match the calibration within 3 %.
	u64 span = (u64)tsc_khz * 4;
	u32 c0 = apic_read(APIC_TMCCT);
	u64 t0 = rdtsc_ordered();
	while (rdtsc_ordered() - t0 < span)
		cpu_relax();
	u32 c1 = apic_read(APIC_TMCCT);
	local_irq_restore(flags);

	KEXPECT_EQ(lvtt, (u32)(APIC_LVT_TIMER_PERIODIC | LOCAL_TIMER_VECTOR));
	KEXPECT_EQ(tmict, lapic_timer_period / APIC_DIVISOR);
	KEXPECT_EQ(tdcr & 0xb, (u32)APIC_TDR_DIV_16);
	u64 counted = c0 >= c1 ? c0 - c1 : (u64)c0 + tmict - c1;
	u64 want = (u64)tmict * 4 / 10;
	KEXPECT(counted * 100 >= want * 97 && counted * 100 <= want * 103);
	if (counted * 100 < want * 97 || counted * 100 > want * 103)
		pr_info("ktest: apic: %llu counts in 4 ms, calibrated for %llu\n", (unsigned long long)counted,
			(unsigned long long)want);

	// Half a second of counter time: at most 55 interrupts (50 at HZ), and they do arrive. An
	// emulator that falls behind drops periods rather than delivering them late, so the lower
	// bound is loose; more than HZ would be a fault.
	unsigned int *count = &this_cpu_ptr(&irq_stat)->apic_timer_irqs;
	unsigned int start = READ_ONCE(*count);
	t0 = rdtsc_ordered();
	span = (u64)tsc_khz * 500;
	while (rdtsc_ordered() - t0 < span)
		cpu_relax();
	unsigned int ticks = READ_ONCE(*count) - start;
	KEXPECT(ticks >= 10 && ticks <= 55);
	if (ticks < 45 || ticks > 55)
		pr_info("ktest: apic: %u timer interrupts in 500 ms\n", ticks);
}

KTEST(apic, timer_pin_is_programmed_from_its_vector)
{
	KASSERT(nr_ioapics > 0);
	int gsi_pin = -1;
	// The legacy timer's pin is where the interrupt-source table routes ISA IRQ 0.
	for (int i = 0; i < mp_irq_entries; i++)
		if (mp_irqs[i].irqtype == mp_INT && mp_irqs[i].srcbusirq == 0)
			gsi_pin = mp_irqs[i].dstirq;
	KASSERT(gsi_pin >= 0);

	struct irq_data *d = irq_get_irq_data(0);
	KASSERT(d != nullptr);
	KEXPECT(!strcmp(d->chip->name, "IO-APIC"));
	struct irq_cfg *cfg = irqd_cfg(d);
	KASSERT(cfg != nullptr);

	unsigned long flags;
	local_irq_save(flags);
	struct IO_APIC_route_entry e;
	e.w1 = native_io_apic_read(0, IO_APIC_REDIR_TABLE(gsi_pin));
	e.w2 = native_io_apic_read(0, IO_APIC_REDIR_TABLE(gsi_pin) + 1);
	local_irq_restore(flags);

	KEXPECT_EQ((unsigned int)e.vector, cfg->vector);
	KEXPECT_EQ((unsigned int)e.masked, 0u);
	KEXPECT_EQ((unsigned int)e.is_level, 0u);
	KEXPECT_EQ((unsigned int)e.delivery_mode, (unsigned int)APIC_DELIVERY_MODE_FIXED);
	KEXPECT_EQ((unsigned int)e.destid_0_7, cfg->dest_apicid & 0xff);
}

KTEST(apic, spurious_vectors_are_counted_and_not_acknowledged_twice)
{
	unsigned long flags;
	local_irq_save(flags);
	unsigned int *count = &this_cpu_ptr(&irq_stat)->irq_spurious_count;
	unsigned int start = *count;
	// Neither vector is in service: both are logged and counted, neither is acknowledged.
	handle_spurious_interrupt(SPURIOUS_APIC_VECTOR);
	handle_spurious_interrupt(0x99);
	u32 isr = apic_read(APIC_ISR + ((0x99 & ~0x1f) >> 1));
	local_irq_restore(flags);
	KEXPECT_EQ(*count - start, 2u);
	KEXPECT_EQ(isr & (1u << (0x99 & 0x1f)), 0u);
}

// A page of RAM answers like an IO-APIC whose index and data registers are one word: register 1
// reads 0x00170020 (version 0x20, 24 pins), never all ones.
static unsigned long fake_ioapic_page(void)
{
	unsigned long page = __get_free_page(GFP_KERNEL | __GFP_ZERO);

	if (page)
		*(volatile u32 *)(page + IO_APIC_REG_DATA) = 0x00170020;
	return page;
}

KTEST(apic, ioapic_registration_refuses_bad_windows_and_overlaps)
{
	KASSERT(nr_ioapics > 0);
	struct ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_DYNAMIC, &mp_ioapic_irqdomain_ops, nullptr };
	int before = nr_ioapics;

	KEXPECT_EQ(mp_register_ioapic(9, 0, 64, &cfg), -EINVAL);
	KEXPECT_EQ(mp_register_ioapic(9, mpc_ioapic_addr(0), 64, &cfg), -EEXIST);
	unsigned long page = fake_ioapic_page();
	KASSERT(page != 0);
	u32 phys = (u32)__pa(page);

	// A window where every register reads all ones is refused.
	*(volatile u32 *)(page + IO_APIC_REG_DATA) = 0xffffffff;
	KEXPECT_EQ(mp_register_ioapic(9, phys, 64, &cfg), -ENODEV);
	*(volatile u32 *)(page + IO_APIC_REG_DATA) = 0x00170020;
	// GSI 0 is the first IO-APIC's: the range conflicts.
	KEXPECT_EQ(mp_register_ioapic(9, phys, 0, &cfg), -ENOSPC);
	KEXPECT_EQ(nr_ioapics, before);
	KEXPECT(!mp_ioapic_registered(0x1000));

	// Registered after boot: it gets its own domain at once.
	KASSERT(mp_register_ioapic(9, phys, 0x1000, &cfg) == 0);
	KEXPECT(mp_ioapic_registered(0x1000));
	int slot = mp_find_ioapic(0x1000 + 23);
	KASSERT(slot >= 0);
	KEXPECT_EQ(mp_find_ioapic_pin(slot, 0x1000 + 23), 23);

	// A mapped pin keeps it registered until its last user unmaps it.
	struct irq_alloc_info info;
	ioapic_set_alloc_attr(&info, NUMA_NO_NODE, IOAPIC_LEVEL, IOAPIC_POL_LOW);
	int irq = mp_map_gsi_to_irq(0x1000 + 5, IOAPIC_MAP_ALLOC, &info);
	KEXPECT(irq > 0);
	if (irq > 0) {
		KEXPECT_EQ(mp_unregister_ioapic(0x1000), -EBUSY);
		mp_unmap_irq(irq);
	}
	KEXPECT_EQ(mp_unregister_ioapic(0x1000), 0);
	KEXPECT(!mp_ioapic_registered(0x1000));
	KEXPECT_EQ(mp_unregister_ioapic(0x1000), -ENODEV);
	free_page(page);
}
