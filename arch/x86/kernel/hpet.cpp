// The High Precision Event Timer: its main counter as the "hpet" clock source, channel 0 in
// legacy-replacement mode as the boot-time global clock-event device, and channel 1 emulating the
// CMOS clock's periodic, alarm and update interrupts.
#define pr_fmt(fmt) "hpet: " fmt
#include <zorvo/init.h>
#include <zorvo/bug.h>
#include <zorvo/clockchips.h>
#include <zorvo/clocksource.h>
#include <zorvo/cpumask.h>
#include <zorvo/delay.h>
#include <zorvo/errno.h>
#include <zorvo/interrupt.h>
#include <zorvo/irqreturn.h>
#include <zorvo/jiffies.h>
#include <zorvo/preempt.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <zorvo/time64.h>
#include <zorvo/vmalloc.h>
#include <asm/cpufeature.h>
#include <asm/hpet.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/pgtable_types.h>
#include <asm/processor.h>
#include <asm/qspinlock.h>
#include <asm/special_insns.h>
#include <asm/timer.h>
#include <asm/tsc.h>

/* Fields of the clock-source and clock-event records not named below start at zero. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Below this many ticks ahead, a comparator write may land after the counter passed it.
#define HPET_MIN_CYCLES 128
#define HPET_MIN_PROG_DELTA (HPET_MIN_CYCLES + (HPET_MIN_CYCLES >> 1))

#define MSR_PKG_CST_CONFIG_CONTROL 0x000000e2

// The emulated interrupts are reported as one interrupt of the RTC.
#define RTC_NUM_INTS 1

struct hpet_channel {
	struct clock_event_device evt;
	unsigned int num;
	unsigned int cpu;
	unsigned int irq;
	unsigned int in_use;
	enum hpet_mode mode;
	unsigned int boot_cfg;
	char name[10];
};

struct hpet_base {
	unsigned int nr_channels;
	unsigned int nr_clockevents;
	unsigned int boot_cfg;
	struct hpet_channel *channels;
};

unsigned long hpet_address;
bool boot_hpet_disable;
bool hpet_force_user;
bool hpet_msi_disable;
static bool hpet_verbose;

static bool hpet_legacy_int_enabled;
static unsigned long hpet_freq;
static void *hpet_virt_address;
static struct vm_struct *hpet_area;
static struct hpet_base hpet_base;

static inline struct hpet_channel *clockevent_to_channel(struct clock_event_device *evt)
{
	return reinterpret_cast<struct hpet_channel *>(evt);
}

extern "C" u32 hpet_readl(unsigned int a)
{
	return *(volatile u32 *)((char *)hpet_virt_address + a);
}

static inline void hpet_writel(u32 d, unsigned int a)
{
	*(volatile u32 *)((char *)hpet_virt_address + a) = d;
}

static inline void hpet_set_mapping(void)
{
	hpet_area = get_vm_area(HPET_MMAP_SIZE, VM_IOREMAP);
	if (!hpet_area)
		return;
	unsigned long addr = (unsigned long)hpet_area->addr;
	if (ioremap_page_range(addr, addr + get_vm_area_size(hpet_area), hpet_address & PAGE_MASK,
	                       PAGE_KERNEL_NOCACHE)) {
		free_vm_area(hpet_area);
		hpet_area = NULL;
		return;
	}
	hpet_virt_address = (void *)(addr + (hpet_address & ~PAGE_MASK));
}

static inline void hpet_clear_mapping(void)
{
	if (hpet_area)
		free_vm_area(hpet_area);
	hpet_area = NULL;
	hpet_virt_address = NULL;
}

static int __init hpet_setup(char *str)
{
	// Words are matched in place: the command line itself stays intact.
	while (str && *str) {
		if (!strncmp("disable", str, 7))
			boot_hpet_disable = true;
		if (!strncmp("force", str, 5))
			hpet_force_user = true;
		if (!strncmp("verbose", str, 7))
			hpet_verbose = true;
		str = strchr(str, ',');
		if (str)
			str++;
	}
	return 1;
}
__setup("hpet=", hpet_setup);

static int __init disable_hpet(char *str)
{
	(void)str;
	boot_hpet_disable = true;
	return 1;
}
__setup("nohpet", disable_hpet);

static inline int is_hpet_capable(void)
{
	return !boot_hpet_disable && hpet_address;
}

extern "C" int is_hpet_enabled(void)
{
	return is_hpet_capable() && hpet_legacy_int_enabled;
}

static void _hpet_print_config(const char *function, int line)
{
	u32 i, id, period, cfg, status, channels, l, h;

	pr_info("%s(%d):\n", function, line);

	id = hpet_readl(HPET_ID);
	period = hpet_readl(HPET_PERIOD);
	pr_info("ID: 0x%x, PERIOD: 0x%x\n", id, period);

	cfg = hpet_readl(HPET_CFG);
	status = hpet_readl(HPET_STATUS);
	pr_info("CFG: 0x%x, STATUS: 0x%x\n", cfg, status);

	l = hpet_readl(HPET_COUNTER);
	h = hpet_readl(HPET_COUNTER_HI);
	pr_info("COUNTER_l: 0x%x, COUNTER_h: 0x%x\n", l, h);

	channels = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	for (i = 0; i < channels; i++) {
		l = hpet_readl(HPET_Tn_CFG(i));
		h = hpet_readl(HPET_Tn_CFG_HI(i));
		pr_info("T%d: CFG_l: 0x%x, CFG_h: 0x%x\n", i, l, h);

		l = hpet_readl(HPET_Tn_CMP(i));
		h = hpet_readl(HPET_Tn_CMP(i) + 4);
		pr_info("T%d: CMP_l: 0x%x, CMP_h: 0x%x\n", i, l, h);

		l = hpet_readl(HPET_Tn_ROUTE(i));
		h = hpet_readl(HPET_Tn_ROUTE(i) + 4);
		pr_info("T%d ROUTE_l: 0x%x, ROUTE_h: 0x%x\n", i, l, h);
	}
}

#define hpet_print_config()                                                                          \
	do {                                                                                         \
		if (hpet_verbose)                                                                    \
			_hpet_print_config(__func__, __LINE__);                                      \
	} while (0)

static void hpet_stop_counter(void)
{
	u32 cfg = hpet_readl(HPET_CFG);
	cfg &= ~HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
}

static void hpet_reset_counter(void)
{
	hpet_writel(0, HPET_COUNTER);
	hpet_writel(0, HPET_COUNTER_HI);
}

static void hpet_start_counter(void)
{
	unsigned int cfg = hpet_readl(HPET_CFG);
	cfg |= HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
}

static void hpet_restart_counter(void)
{
	hpet_stop_counter();
	hpet_reset_counter();
	hpet_start_counter();
}

static void hpet_enable_legacy_int(void)
{
	unsigned int cfg = hpet_readl(HPET_CFG);
	cfg |= HPET_CFG_LEGACY;
	hpet_writel(cfg, HPET_CFG);
	hpet_legacy_int_enabled = true;
}

static int hpet_clkevt_set_state_periodic(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	unsigned int cfg, cmp, now;
	u64 delta;

	hpet_stop_counter();
	delta = ((u64)(NSEC_PER_SEC / HZ)) * evt->mult;
	delta >>= evt->shift;
	now = hpet_readl(HPET_COUNTER);
	cmp = now + (unsigned int)delta;
	cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg |= HPET_TN_ENABLE | HPET_TN_PERIODIC | HPET_TN_SETVAL | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	hpet_writel(cmp, HPET_Tn_CMP(channel));
	udelay(1);
	// Some chipsets take the period only from a second write after the set-value one.
	hpet_writel((unsigned int)delta, HPET_Tn_CMP(channel));
	hpet_start_counter();
	hpet_print_config();
	return 0;
}

static int hpet_clkevt_set_state_oneshot(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	unsigned int cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	return 0;
}

static int hpet_clkevt_set_state_shutdown(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	unsigned int cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg &= ~HPET_TN_ENABLE;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	return 0;
}

static int hpet_clkevt_legacy_resume(struct clock_event_device *evt)
{
	(void)evt;
	hpet_enable_legacy_int();
	hpet_print_config();
	return 0;
}

// The comparator only fires on an exact match: a target the counter has already passed would
// wait a full wrap, so such a write is reported as too late.
static int hpet_clkevt_set_next_event(unsigned long delta, struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	u32 cnt = hpet_readl(HPET_COUNTER);
	cnt += (u32)delta;
	hpet_writel(cnt, HPET_Tn_CMP(channel));
	s32 res = (s32)(cnt - hpet_readl(HPET_COUNTER));
	return res < HPET_MIN_CYCLES ? -ETIME : 0;
}

static void hpet_init_clockevent(struct hpet_channel *hc, unsigned int rating)
{
	struct clock_event_device *evt = &hc->evt;
	evt->rating = (int)rating;
	evt->irq = (int)hc->irq;
	evt->name = hc->name;
	evt->cpumask = cpumask_of(hc->cpu);
	evt->set_state_oneshot = hpet_clkevt_set_state_oneshot;
	evt->set_next_event = hpet_clkevt_set_next_event;
	evt->set_state_shutdown = hpet_clkevt_set_state_shutdown;
	evt->features = CLOCK_EVT_FEAT_ONESHOT;
	if (hc->boot_cfg & HPET_TN_PERIODIC) {
		evt->features |= CLOCK_EVT_FEAT_PERIODIC;
		evt->set_state_periodic = hpet_clkevt_set_state_periodic;
	}
}

static void __init hpet_legacy_clockevent_register(struct hpet_channel *hc)
{
	hc->cpu = (unsigned int)smp_processor_id();
	strcpy(hc->name, "hpet");
	hpet_init_clockevent(hc, 50);

	hc->evt.tick_resume = hpet_clkevt_legacy_resume;

	// Legacy replacement always offers the periodic mode, whatever channel 0 reports.
	hc->evt.features |= CLOCK_EVT_FEAT_PERIODIC;
	hc->evt.set_state_periodic = hpet_clkevt_set_state_periodic;

	hpet_enable_legacy_int();

	clockevents_config_and_register(&hc->evt, (u32)hpet_freq, HPET_MIN_PROG_DELTA, 0x7fffffff);
	global_clock_event = &hc->evt;
	pr_debug("Clockevent registered\n");
}

// Not built yet: MSI interrupt domains, the CPU hot-plug states and the /dev/hpet driver; no
// channel is given to a CPU as its own clock-event device (hpet_msi_interrupt_handler,
// hpet_cpuhp_online, hpet_cpuhp_dead) and the remaining channels are not offered to user space.

/*
 * Reading the HPET is slow, and many CPUs reading it at once make it slower still: one reader at a
 * time takes the lock and refreshes the cached value, the others wait for the new value instead of
 * reading the hardware themselves.
 */
union hpet_lock {
	struct {
		arch_spinlock_t lock;
		u32 value;
	};
	u64 lockval;
};

static union hpet_lock hpet_cache __aligned(64) = {.lockval = 0};
static_assert(sizeof(union hpet_lock) == 8, "lock and value share one word");

static u64 read_hpet(struct clocksource *cs)
{
	(void)cs;
	unsigned long flags;
	union hpet_lock old, snew;

	// An NMI may have interrupted the lock holder on this very CPU.
	if (in_nmi())
		return (u64)hpet_readl(HPET_COUNTER);

	old.lockval = __atomic_load_n(&hpet_cache.lockval, __ATOMIC_RELAXED);
	if (!arch_spin_is_locked(&old.lock)) {
		local_irq_save(flags);
		if (arch_spin_trylock(&hpet_cache.lock)) {
			snew.value = hpet_readl(HPET_COUNTER);
			// The value is published in the same word that the unlock releases.
			WRITE_ONCE(hpet_cache.value, snew.value);
			arch_spin_unlock(&hpet_cache.lock);
			local_irq_restore(flags);
			return (u64)snew.value;
		}
		local_irq_restore(flags);
	}

	// Someone else is reading: their value is as fresh as ours would be.
	do {
		cpu_relax();
		snew.lockval = __atomic_load_n(&hpet_cache.lockval, __ATOMIC_RELAXED);
	} while ((snew.value == old.value) && arch_spin_is_locked(&snew.lock));
	return (u64)snew.value;
}

static void hpet_resume_counter(struct clocksource *cs)
{
	(void)cs;
	// Not built yet: chipset quirks (force_hpet_resume) that re-enable a firmware-hidden HPET.
	hpet_restart_counter();
}

static struct clocksource clocksource_hpet = {
	.read = read_hpet,
	.mask = CLOCKSOURCE_MASK(32),
	.name = "hpet",
	.list = LIST_HEAD_INIT(clocksource_hpet.list),
	.rating = 250,
	.flags = CS_FLAG_CONTINUOUS,
	.resume = hpet_resume_counter,
	.wd_list = LIST_HEAD_INIT(clocksource_hpet.wd_list),
};

// A counter that never moves would freeze every clock built on it.
static bool __init hpet_counting(void)
{
	u64 start, now, t1;

	hpet_restart_counter();
	t1 = hpet_readl(HPET_COUNTER);
	start = rdtsc();

	// 200,000 TSC cycles are tens of HPET ticks even on the slowest TSC that pairs with one.
	do {
		if (t1 != hpet_readl(HPET_COUNTER))
			return true;
		now = rdtsc();
	} while ((now - start) < 200000UL);

	return false;
}

// Some processors stop the HPET when the package enters C10 and let the firmware allow it.
static bool __init hpet_is_pc10_damaged(void)
{
	u64 pcfg;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || !boot_cpu_has(X86_FEATURE_MONITOR) ||
	    boot_cpu_data.cpuid_level < 5)
		return false;
	u32 eax, ebx, ecx, edx;
	cpuid_count(5, 0, &eax, &ebx, &ecx, &edx);
	// Interrupts can break MWAIT and sub-states are enumerated; some C8-C10 sub-state exists.
	if ((ecx & 0x3) != 0x3 || !(edx & 0xf0000000))
		return false;

	if (rdmsrl_safe(MSR_PKG_CST_CONFIG_CONTROL, &pcfg) || (pcfg & 0xf) < 8)
		return false;

	if (hpet_force_user) {
		pr_warn("HPET force enabled via command line, but dysfunctional in PC10.\n");
		return false;
	}

	pr_info("HPET dysfunctional in PC10. Force disabled.\n");
	boot_hpet_disable = true;
	return true;
}

extern "C" bool __init hpet_enable(void)
{
	u32 hpet_period, cfg, id, irq;
	unsigned int i, channels;
	struct hpet_channel *hc;
	u64 freq;

	if (!is_hpet_capable())
		return false;

	if (hpet_is_pc10_damaged())
		return false;

	hpet_set_mapping();
	if (!hpet_virt_address)
		return false;

	// Some firmware leaves the block unreadable for a moment after handing it over.
	for (i = 0; hpet_readl(HPET_CFG) == 0xFFFFFFFF; i++) {
		if (i == 1000) {
			pr_warn("Config register invalid. Disabling HPET\n");
			goto out_nohpet;
		}
	}

	hpet_period = hpet_readl(HPET_PERIOD);
	if (hpet_period < HPET_MIN_PERIOD || hpet_period > HPET_MAX_PERIOD)
		goto out_nohpet;

	freq = FSEC_PER_SEC / hpet_period;
	hpet_freq = (unsigned long)freq;

	id = hpet_readl(HPET_ID);
	hpet_print_config();

	channels = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	// One channel cannot give both the tick and the RTC emulation.
	if (channels < 2)
		goto out_nohpet;

	hc = (struct hpet_channel *)kcalloc(channels, sizeof(*hc), GFP_KERNEL);
	if (!hc) {
		pr_warn("Disabling HPET.\n");
		goto out_nohpet;
	}
	hpet_base.channels = hc;
	hpet_base.nr_channels = channels;

	// Counter stopped and legacy routing off until the clock-event set-up turns them on.
	cfg = hpet_readl(HPET_CFG);
	hpet_base.boot_cfg = cfg;
	cfg &= ~(HPET_CFG_ENABLE | HPET_CFG_LEGACY);
	hpet_writel(cfg, HPET_CFG);
	if (cfg)
		pr_warn("Global config: Unknown bits %#x\n", cfg);

	for (i = 0; i < channels; i++, hc++) {
		hc->num = i;

		cfg = hpet_readl(HPET_Tn_CFG(i));
		hc->boot_cfg = cfg;
		irq = (cfg & HPET_TN_ROUTE) >> HPET_TN_ROUTE_SHIFT;
		hc->irq = irq;

		cfg &= ~(HPET_TN_ENABLE | HPET_TN_LEVEL | HPET_TN_FSB);
		hpet_writel(cfg, HPET_Tn_CFG(i));

		cfg &= ~HPET_TN_KNOWN_BITS;
		if (cfg)
			pr_warn("Channel #%u config: Unknown bits %#x\n", i, cfg);
	}
	hpet_print_config();

	if (!hpet_counting()) {
		pr_warn("Counter not counting. HPET disabled\n");
		goto out_nohpet;
	}

	if (tsc_clocksource_watchdog_disabled())
		clocksource_hpet.flags |= CS_FLAG_MUST_VERIFY;
	clocksource_register_hz(&clocksource_hpet, (u32)hpet_freq);

	if (id & HPET_ID_LEGSUP) {
		hpet_legacy_clockevent_register(&hpet_base.channels[0]);
		hpet_base.channels[0].mode = HPET_MODE_LEGACY;
		// Channel 1 is routed to the RTC's line in legacy mode.
		hpet_base.channels[1].mode = HPET_MODE_LEGACY;
		return true;
	}
	return false;

out_nohpet:
	kfree(hpet_base.channels);
	hpet_base.channels = NULL;
	hpet_base.nr_channels = 0;
	hpet_clear_mapping();
	hpet_address = 0;
	return false;
}

static int __init hpet_late_init(void)
{
	// Not built yet: chipset quirks that find a firmware-hidden HPET (force_hpet_address).
	if (!hpet_address || !hpet_virt_address)
		return -ENODEV;

	// The first free channel would go to /dev/hpet.
	for (unsigned int i = 0; i < hpet_base.nr_channels; i++) {
		struct hpet_channel *hc = &hpet_base.channels[i];
		if (hc->mode == HPET_MODE_UNUSED) {
			hc->mode = HPET_MODE_DEVICE;
			break;
		}
	}

	// Not built yet: MSI domains for per-CPU HPET clock events ("HPET-MSI"), the report of the
	// channels reserved for them, the /dev/hpet registration (hpet_alloc) that would take the
	// remaining channels, and the CPU hot-plug states binding channels to CPUs.
	hpet_print_config();
	return 0;
}
fs_initcall(hpet_late_init);

// Not built yet: PCI header fix-ups; the SB600/SB700 guard (sb600_hpet_quirk) that keeps PCI
// resource assignment from moving a BAR holding the HPET is not registered.

extern "C" void hpet_disable(void)
{
	unsigned int i;
	if (!is_hpet_capable() || !hpet_virt_address)
		return;

	// Back to what the firmware handed over, for a kexec'd kernel or the next boot.
	u32 cfg = hpet_base.boot_cfg & ~HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
	for (i = 0; i < hpet_base.nr_channels; i++) {
		struct hpet_channel *hc = &hpet_base.channels[i];
		hpet_writel(hc->boot_cfg, HPET_Tn_CFG(i));
	}
	if (hpet_base.boot_cfg & HPET_CFG_ENABLE)
		hpet_writel(hpet_base.boot_cfg, HPET_CFG);
}

// Emulation of the CMOS clock's interrupts on channel 1, for chipsets whose legacy replacement
// takes the RTC's interrupt line away.

static unsigned long hpet_rtc_flags;
static int hpet_prev_update_sec;
static struct rtc_time_hms {
	unsigned char hrs, min, sec;
} hpet_alarm_time;
static unsigned long hpet_pie_count;
static u32 hpet_t1_cmp;
static u32 hpet_default_delta;
static u32 hpet_pie_delta;
static unsigned long hpet_pie_limit;
static rtc_irq_handler irq_handler;

// The comparator is 32 bits wide: targets are ordered by signed difference, across its wrap.
static inline int hpet_cnt_ahead(u32 c1, u32 c2)
{
	return (s32)(c2 - c1) < 0;
}

extern "C" int hpet_register_irq_handler(rtc_irq_handler handler)
{
	if (!is_hpet_enabled())
		return -ENODEV;
	if (irq_handler)
		return -EBUSY;
	irq_handler = handler;
	return 0;
}

extern "C" void hpet_unregister_irq_handler(rtc_irq_handler handler)
{
	(void)handler;
	if (!is_hpet_enabled())
		return;
	irq_handler = NULL;
	hpet_rtc_flags = 0;
}

extern "C" int hpet_rtc_timer_init(void)
{
	unsigned int cfg, cnt, delta;
	unsigned long flags;

	if (!is_hpet_enabled())
		return 0;

	if (!hpet_default_delta) {
		struct clock_event_device *evt = &hpet_base.channels[0].evt;
		u64 clc = (u64)evt->mult * NSEC_PER_SEC;
		clc >>= evt->shift + DEFAULT_RTC_SHIFT;
		hpet_default_delta = (u32)clc;
	}

	if (!(hpet_rtc_flags & RTC_PIE) || hpet_pie_limit)
		delta = hpet_default_delta;
	else
		delta = hpet_pie_delta;

	local_irq_save(flags);

	cnt = delta + hpet_readl(HPET_COUNTER);
	hpet_writel(cnt, HPET_T1_CMP);
	hpet_t1_cmp = cnt;

	cfg = hpet_readl(HPET_T1_CFG);
	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_T1_CFG);

	local_irq_restore(flags);
	return 1;
}

static void hpet_disable_rtc_channel(void)
{
	u32 cfg = hpet_readl(HPET_T1_CFG);
	cfg &= ~HPET_TN_ENABLE;
	hpet_writel(cfg, HPET_T1_CFG);
}

extern "C" int hpet_mask_rtc_irq_bit(unsigned long bit_mask)
{
	if (!is_hpet_enabled())
		return 0;
	hpet_rtc_flags &= ~bit_mask;
	if (!hpet_rtc_flags)
		hpet_disable_rtc_channel();
	return 1;
}

extern "C" int hpet_set_rtc_irq_bit(unsigned long bit_mask)
{
	unsigned long oldbits = hpet_rtc_flags;
	if (!is_hpet_enabled())
		return 0;
	hpet_rtc_flags |= bit_mask;
	if ((bit_mask & RTC_UIE) && !(oldbits & RTC_UIE))
		hpet_prev_update_sec = -1;
	if (!oldbits)
		hpet_rtc_timer_init();
	return 1;
}

extern "C" int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec)
{
	if (!is_hpet_enabled())
		return 0;
	hpet_alarm_time.hrs = hrs;
	hpet_alarm_time.min = min;
	hpet_alarm_time.sec = sec;
	return 1;
}

extern "C" int hpet_set_periodic_freq(unsigned long freq)
{
	if (!is_hpet_enabled())
		return 0;
	if (freq <= DEFAULT_RTC_INT_FREQ) {
		// Slow rates count 64 Hz ticks instead of programming a long period; a rate of 0 would
		// divide by zero and is taken as the slowest, 1 Hz.
		hpet_pie_limit = DEFAULT_RTC_INT_FREQ / (freq ? freq : 1);
	} else {
		struct clock_event_device *evt = &hpet_base.channels[0].evt;
		u64 clc = (u64)evt->mult * NSEC_PER_SEC;
		clc /= freq;
		clc >>= evt->shift;
		hpet_pie_delta = (u32)clc;
		hpet_pie_limit = 0;
	}
	return 1;
}

extern "C" int hpet_rtc_dropped_irq(void)
{
	return is_hpet_enabled();
}

static void hpet_rtc_timer_reinit(void)
{
	unsigned int delta;
	int lost_ints = -1;

	if (!hpet_rtc_flags)
		hpet_disable_rtc_channel();

	if (!(hpet_rtc_flags & RTC_PIE) || hpet_pie_limit)
		delta = hpet_default_delta;
	else
		delta = hpet_pie_delta;

	// Step the comparator past the counter, counting the interrupts that were missed meanwhile.
	do {
		hpet_t1_cmp += delta;
		hpet_writel(hpet_t1_cmp, HPET_T1_CMP);
		lost_ints++;
	} while (!hpet_cnt_ahead(hpet_t1_cmp, hpet_readl(HPET_COUNTER)));

	if (lost_ints) {
		if (hpet_rtc_flags & RTC_PIE)
			hpet_pie_count += (unsigned long)lost_ints;
		static unsigned long lost_warned;
		if (printk_timed_ratelimit(&lost_warned, 5000))
			pr_warn("Lost %d RTC interrupts\n", lost_ints);
	}
}

// Not built yet: the CMOS clock driver's reader (mc146818_get_time); without it the emulation
// cannot tell seconds apart, and the update and alarm interrupts report a failed read.
static int hpet_read_cmos_hms(struct rtc_time_hms *t)
{
	(void)t;
	return -ENODEV;
}

extern "C" irqreturn_t hpet_rtc_interrupt(int irq, void *dev_id)
{
	(void)irq;
	struct rtc_time_hms curr_time = {};
	unsigned long rtc_int_flag = 0;

	hpet_rtc_timer_reinit();

	if (hpet_rtc_flags & (RTC_UIE | RTC_AIE)) {
		if (hpet_read_cmos_hms(&curr_time)) {
			static unsigned long read_warned;
			if (printk_timed_ratelimit(&read_warned, 5000))
				pr_err("unable to read current time from RTC\n");
			return IRQ_HANDLED;
		}
	}

	if (hpet_rtc_flags & RTC_UIE && curr_time.sec != hpet_prev_update_sec) {
		if (hpet_prev_update_sec >= 0)
			rtc_int_flag = RTC_UIE;
		hpet_prev_update_sec = curr_time.sec;
	}

	if (hpet_rtc_flags & RTC_PIE && ++hpet_pie_count >= hpet_pie_limit) {
		rtc_int_flag |= RTC_PIE;
		hpet_pie_count = 0;
	}

	if (hpet_rtc_flags & RTC_AIE && (curr_time.sec == hpet_alarm_time.sec) &&
	    (curr_time.min == hpet_alarm_time.min) && (curr_time.hrs == hpet_alarm_time.hrs))
		rtc_int_flag |= RTC_AIE;

	if (rtc_int_flag) {
		rtc_int_flag |= (RTC_IRQF | (RTC_NUM_INTS << 8));
		if (irq_handler)
			irq_handler((int)rtc_int_flag, dev_id);
	}
	return IRQ_HANDLED;
}
