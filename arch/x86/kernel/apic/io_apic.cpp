/*
 * IO-APICs: the controllers that turn ISA and PCI interrupt lines (global system interrupts,
 * GSIs) into messages to the local APICs.
 *
 * Each IO-APIC that the firmware reports gets a registration slot, a fixed virtual page for its
 * register window and, at set-up, an interrupt domain stacked on the vector domain. A pin's
 * routing entry is programmed from the message the parent composes. At boot every pin is
 * cleared and the timer interrupt is proven to arrive, through the IO-APIC, the 8259A, or the
 * local APIC's LINT0.
 */
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irqdomain.h>
#include <asm/irqflags.h>
#include <asm/irq_vectors.h>
#include <asm/mpspec.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/time.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <zorvo/atomic.h>
#include <zorvo/bug.h>
#include <zorvo/delay.h>
#include <zorvo/errno.h>
#include <zorvo/guard.h>
#include <zorvo/init.h>
#include <zorvo/interrupt.h>
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/irqdomain.h>
#include <zorvo/irqnr.h>
#include <zorvo/jiffies.h>
#include <zorvo/kernel.h>
#include <zorvo/list.h>
#include <zorvo/lockdep.h>
#include <zorvo/memblock.h>
#include <zorvo/msi.h>
#include <zorvo/mutex.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include "local.h"

#define for_each_ioapic(idx) for ((idx) = 0; (idx) < nr_ioapics; (idx)++)
#define for_each_ioapic_reverse(idx) for ((idx) = nr_ioapics - 1; (idx) >= 0; (idx)--)
#define for_each_pin(idx, pin) for ((pin) = 0; (pin) < ioapics[(idx)].nr_registers; (pin)++)
#define for_each_ioapic_pin(idx, pin) for_each_ioapic((idx)) for_each_pin((idx), (pin))
#define for_each_irq_pin(entry, head) list_for_each_entry(entry, &(head), list)

struct mp_ioapic_gsi {
	u32 gsi_base;
	u32 gsi_end;
};

static struct ioapic {
	int nr_registers;			/* pins; 0 marks a free slot */
	struct IO_APIC_route_entry *saved_registers; /* save area for suspend and remapping */
	struct mpc_ioapic mp_config;
	struct mp_ioapic_gsi gsi_config;
	struct ioapic_domain_cfg irqdomain_cfg;
	struct irq_domain *irqdomain;
} ioapics[MAX_IO_APICS];

/* One pin feeding an interrupt. */
struct irq_pin_list {
	struct list_head list;
	int apic, pin;
};

/* The IO-APIC level's chip data of one interrupt. */
struct mp_chip_data {
	struct list_head irq_2_pin;	  /* protected by ioapic_lock */
	struct IO_APIC_route_entry entry; /* protected by ioapic_lock */
	bool is_level;
	bool active_low;
	bool isa_irq;
	u32 count; /* protected by ioapic_mutex */
};

/* Guards every register access and the in-memory entries. */
static DEFINE_RAW_SPINLOCK(ioapic_lock);
/* Guards mapping, unmapping and the users' counts. */
static DEFINE_MUTEX(ioapic_mutex);
static bool ioapic_initialized;
static unsigned int ioapic_dynirq_base;
static u32 gsi_top;

int nr_ioapics;
bool ioapic_is_disabled;
int timer_through_8259;
int no_timer_check;
int disable_timer_pin_1;
int noioapicquirk;
int noioapicreroute;
/* Bit n: legacy IRQ n goes through an IO-APIC. */
unsigned long io_apic_irqs;
/* Level interrupts delivered as edge ("MIS" in the statistics). */
atomic_t irq_mis_count;

int mp_irq_entries;
struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];

/* The PIC's ExtINT input as found on an IO-APIC pin; -1 when not found. */
static int ioapic_i8259_pin = -1;
static int ioapic_i8259_apic = -1;

/* ---- Options ------------------------------------------------------------------------------- */

extern "C" void disable_ioapic_support(void)
{
	/* Not built yet: the PCI routing quirks that "noapic" also turns off (noioapicquirk). */
	noioapicquirk = 1;
	noioapicreroute = -1;
	ioapic_is_disabled = true;
}

static int __init parse_noapic(char *)
{
	disable_ioapic_support();
	return 0;
}
early_param("noapic", parse_noapic);

static int __init notimercheck(char *)
{
	no_timer_check = 1;
	return 1;
}
__setup("no_timer_check", notimercheck);

static int __init disable_timer_pin_setup(char *)
{
	disable_timer_pin_1 = 1;
	return 0;
}
early_param("disable_timer_pin_1", disable_timer_pin_setup);

/* ---- Lookup -------------------------------------------------------------------------------- */

extern "C" int mpc_ioapic_id(int ioapic_idx)
{
	return ioapics[ioapic_idx].mp_config.apicid;
}

extern "C" unsigned int mpc_ioapic_addr(int ioapic_idx)
{
	return ioapics[ioapic_idx].mp_config.apicaddr;
}

static inline struct mp_ioapic_gsi *mp_ioapic_gsi_routing(int ioapic_idx)
{
	return &ioapics[ioapic_idx].gsi_config;
}

static inline int mp_ioapic_pin_count(int ioapic)
{
	struct mp_ioapic_gsi *gsi_cfg = mp_ioapic_gsi_routing(ioapic);

	return (int)(gsi_cfg->gsi_end - gsi_cfg->gsi_base + 1);
}

static inline u32 mp_pin_to_gsi(int ioapic, int pin)
{
	return mp_ioapic_gsi_routing(ioapic)->gsi_base + (u32)pin;
}

static inline bool mp_is_legacy_irq(int irq)
{
	return irq >= 0 && irq < nr_legacy_irqs();
}

static inline struct irq_domain *mp_ioapic_irqdomain(int ioapic)
{
	return ioapics[ioapic].irqdomain;
}

extern "C" u32 gsi_top_get(void)
{
	return gsi_top;
}

extern "C" bool mp_ioapic_registered(u32 gsi_base)
{
	int ioapic;

	for_each_ioapic(ioapic)
		if (ioapics[ioapic].nr_registers && ioapics[ioapic].gsi_config.gsi_base == gsi_base)
			return true;
	return false;
}

extern "C" int mp_find_ioapic(u32 gsi)
{
	int i;

	if (nr_ioapics == 0)
		return -1;
	for_each_ioapic(i) {
		struct mp_ioapic_gsi *gsi_cfg = mp_ioapic_gsi_routing(i);

		if (ioapics[i].nr_registers && gsi >= gsi_cfg->gsi_base && gsi <= gsi_cfg->gsi_end)
			return i;
	}
	pr_err("ERROR: Unable to locate IOAPIC for GSI %d\n", gsi);
	return -1;
}

extern "C" int mp_find_ioapic_pin(int ioapic, u32 gsi)
{
	static bool warned;
	struct mp_ioapic_gsi *gsi_cfg;

	if (ioapic < 0 || gsi > mp_ioapic_gsi_routing(ioapic)->gsi_end) {
		if (!warned) {
			warned = true;
			WARN(1, "IOAPIC: no pin for GSI %u on IOAPIC %d\n", gsi, ioapic);
		}
		return -1;
	}
	gsi_cfg = mp_ioapic_gsi_routing(ioapic);
	return (int)(gsi - gsi_cfg->gsi_base);
}

/* ---- Register access ----------------------------------------------------------------------- */

static inline volatile u32 *io_apic_base(int idx)
{
	return (volatile u32 *)(fix_to_virt(FIX_IO_APIC_BASE_0 + idx) + (mpc_ioapic_addr(idx) & ~PAGE_MASK));
}

extern "C" u32 native_io_apic_read(unsigned int apic, unsigned int reg)
{
	volatile u32 *base = io_apic_base((int)apic);

	base[IO_APIC_REG_INDEX / 4] = reg;
	return base[IO_APIC_REG_DATA / 4];
}

static inline u32 io_apic_read(unsigned int apic, unsigned int reg)
{
	return native_io_apic_read(apic, reg);
}

static inline void io_apic_write(unsigned int apic, unsigned int reg, unsigned int value)
{
	volatile u32 *base = io_apic_base((int)apic);

	base[IO_APIC_REG_INDEX / 4] = reg;
	base[IO_APIC_REG_DATA / 4] = value;
}

static inline void io_apic_eoi(unsigned int apic, unsigned int vector)
{
	volatile u32 *base = io_apic_base((int)apic);

	base[IO_APIC_REG_EOI / 4] = vector;
}

static struct IO_APIC_route_entry __ioapic_read_entry(int apic, int pin)
{
	struct IO_APIC_route_entry entry;

	lockdep_assert_held(&ioapic_lock);
	entry.w1 = io_apic_read((unsigned int)apic, IO_APIC_REDIR_TABLE(pin));
	entry.w2 = io_apic_read((unsigned int)apic, IO_APIC_REDIR_TABLE(pin) + 1);
	return entry;
}

static struct IO_APIC_route_entry ioapic_read_entry(int apic, int pin)
{
	raw_spin_irqsave_guard g(&ioapic_lock);

	return __ioapic_read_entry(apic, pin);
}

/* The high word first: the entry takes effect when its low word is written. */
static void __ioapic_write_entry(int apic, int pin, struct IO_APIC_route_entry e)
{
	lockdep_assert_held(&ioapic_lock);
	io_apic_write((unsigned int)apic, IO_APIC_REDIR_TABLE(pin) + 1, (u32)e.w2);
	io_apic_write((unsigned int)apic, IO_APIC_REDIR_TABLE(pin), (u32)e.w1);
}

static void ioapic_write_entry(int apic, int pin, struct IO_APIC_route_entry e)
{
	raw_spin_irqsave_guard g(&ioapic_lock);

	__ioapic_write_entry(apic, pin, e);
}

/* Masks a pin outright: only the mask bit in the low word, then a zero high word. */
static void ioapic_mask_entry(int apic, int pin)
{
	struct IO_APIC_route_entry e = {};

	e.masked = 1;
	raw_spin_irqsave_guard g(&ioapic_lock);
	io_apic_write((unsigned int)apic, IO_APIC_REDIR_TABLE(pin), (u32)e.w1);
	io_apic_write((unsigned int)apic, IO_APIC_REDIR_TABLE(pin) + 1, (u32)e.w2);
}

/* ---- Pins of an interrupt ------------------------------------------------------------------ */

static int __add_pin_to_irq_node(struct mp_chip_data *data, int node, int apic, int pin)
{
	struct irq_pin_list *entry;

	/* Don't allow duplicates. */
	for_each_irq_pin(entry, data->irq_2_pin)
		if (entry->apic == apic && entry->pin == pin)
			return 0;

	entry = (struct irq_pin_list *)kzalloc_node(sizeof(*entry), GFP_ATOMIC, node);
	if (!entry) {
		pr_err("Cannot allocate irq_pin_list (%d,%d,%d)\n", node, apic, pin);
		return -ENOMEM;
	}
	entry->apic = apic;
	entry->pin = pin;
	list_add_tail(&entry->list, &data->irq_2_pin);
	return 0;
}

static void __remove_pin_from_irq(struct mp_chip_data *data, int apic, int pin)
{
	struct irq_pin_list *tmp, *entry;

	list_for_each_entry_safe(entry, tmp, &data->irq_2_pin, list) {
		if (entry->apic == apic && entry->pin == pin) {
			list_del(&entry->list);
			kfree(entry);
			return;
		}
	}
}

/* Replaces old_apic:old_pin by new_apic:new_pin, or adds the new pin when the old is absent. */
static void replace_pin_at_irq_node(struct mp_chip_data *data, int node, int oldapic, int oldpin,
				    int newapic, int newpin)
{
	struct irq_pin_list *entry;

	for_each_irq_pin(entry, data->irq_2_pin) {
		if (entry->apic == oldapic && entry->pin == oldpin) {
			entry->apic = newapic;
			entry->pin = newpin;
			return;
		}
	}
	__add_pin_to_irq_node(data, node, newapic, newpin);
}

/* Writes the low word of the in-memory entry to every pin; a flushing read when asked. */
static void io_apic_modify_irq(struct mp_chip_data *data, bool masked, void (*final)(struct irq_pin_list *entry))
{
	struct irq_pin_list *entry;

	data->entry.masked = masked;
	for_each_irq_pin(entry, data->irq_2_pin) {
		io_apic_write((unsigned int)entry->apic, IO_APIC_REDIR_TABLE(entry->pin), (u32)data->entry.w1);
		if (final)
			final(entry);
	}
}

/* A read of the same IO-APIC forces the posted write out before the caller goes on. */
static void io_apic_sync(struct irq_pin_list *entry)
{
	(void)io_apic_read((unsigned int)entry->apic, 0);
}

static void mask_ioapic_irq(struct irq_data *irq_data)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;
	raw_spin_irqsave_guard g(&ioapic_lock);

	io_apic_modify_irq(data, true, io_apic_sync);
}

static void __unmask_ioapic(struct mp_chip_data *data)
{
	io_apic_modify_irq(data, false, nullptr);
}

static void unmask_ioapic_irq(struct irq_data *irq_data)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;
	raw_spin_irqsave_guard g(&ioapic_lock);

	__unmask_ioapic(data);
}

/*
 * IO-APIC EOI of one vector on every pin of the interrupt. Older IO-APICs have no EOI register:
 * turning the pin edge-triggered (masked) and back clears its remote IRR.
 */
static void __eoi_ioapic_pin(int apic, int pin, int vector)
{
	if (ioapics[apic].mp_config.apicver >= 0x20) {
		io_apic_eoi((unsigned int)apic, (unsigned int)vector);
	} else {
		struct IO_APIC_route_entry entry, entry1;

		entry = entry1 = __ioapic_read_entry(apic, pin);
		entry1.masked = 1;
		entry1.is_level = 0;
		__ioapic_write_entry(apic, pin, entry1);
		__ioapic_write_entry(apic, pin, entry);
	}
}

static void eoi_ioapic_pin(int vector, struct mp_chip_data *data)
{
	struct irq_pin_list *entry;
	raw_spin_irqsave_guard g(&ioapic_lock);

	for_each_irq_pin(entry, data->irq_2_pin)
		__eoi_ioapic_pin(entry->apic, entry->pin, vector);
}

/* Any pin of the interrupt with its remote IRR set? */
static bool io_apic_level_ack_pending(struct mp_chip_data *data)
{
	struct irq_pin_list *entry;
	raw_spin_irqsave_guard g(&ioapic_lock);

	for_each_irq_pin(entry, data->irq_2_pin) {
		u32 reg = io_apic_read((unsigned int)entry->apic, IO_APIC_REDIR_TABLE(entry->pin));
		if (reg & (1u << 14)) /* remote IRR */
			return true;
	}
	return false;
}

static bool ioapic_prepare_move(struct irq_data *data)
{
	/* A pending affinity change is done with the line masked, once it is no longer in service. */
	if (unlikely(irqd_is_setaffinity_pending(data))) {
		if (!irqd_irq_masked(data))
			mask_ioapic_irq(data);
		return true;
	}
	return false;
}

static void ioapic_finish_move(struct irq_data *data, bool moveit)
{
	if (likely(!moveit))
		return;
	/* Not built yet: deferred affinity moves (irq_move_masked_irq); the line stays where it is. */
	(void)io_apic_level_ack_pending((struct mp_chip_data *)data->chip_data);
	if (!irqd_irq_masked(data))
		unmask_ioapic_irq(data);
}

static void ioapic_ack_level(struct irq_data *irq_data)
{
	struct irq_cfg *cfg = irqd_cfg(irq_data);
	unsigned long v;
	bool moveit;
	int i;

	irq_complete_move(cfg);
	moveit = ioapic_prepare_move(irq_data);

	/*
	 * A level interrupt that the local APIC saw as edge (TMR bit clear) leaves the IO-APIC's
	 * remote IRR set: the local EOI does not reach the IO-APIC, so it is EOI'd directly.
	 */
	i = (int)cfg->vector;
	v = apic_read(APIC_TMR + ((i & ~0x1f) >> 1));
	apic_eoi();
	if (!(v & (1u << (i & 0x1f)))) {
		atomic_inc(&irq_mis_count);
		eoi_ioapic_pin((int)cfg->vector, (struct mp_chip_data *)irq_data->chip_data);
	}
	ioapic_finish_move(irq_data, moveit);
}

static void ioapic_ir_ack_level(struct irq_data *irq_data)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;

	apic_ack_irq(irq_data);
	/* Under remapping the vector field holds the pin, which the remapped entry carries. */
	eoi_ioapic_pin((int)data->entry.vector, data);
}

/* Composes the parent's message and writes the resulting entry to every pin. */
static void ioapic_configure_entry(struct irq_data *irqd)
{
	struct mp_chip_data *mpd = (struct mp_chip_data *)irqd->chip_data;
	struct irq_pin_list *entry;
	struct msi_msg msg;

	lockdep_assert_held(&ioapic_lock);
	irq_chip_compose_msi_msg(irqd, &msg);
	ioapic_entry_from_msi(&mpd->entry, &msg);
	for_each_irq_pin(entry, mpd->irq_2_pin)
		__ioapic_write_entry(entry->apic, entry->pin, mpd->entry);
}

static int ioapic_set_affinity(struct irq_data *irq_data, const struct cpumask *mask, bool force)
{
	struct irq_data *parent = irq_data->parent_data;
	int ret;

	ret = parent->chip->irq_set_affinity(parent, mask, force);
	raw_spin_irqsave_guard g(&ioapic_lock);
	if (ret >= 0 && ret != IRQ_SET_MASK_OK_DONE)
		ioapic_configure_entry(irq_data);
	return ret;
}

static int ioapic_irq_get_chip_state(struct irq_data *irqd, enum irqchip_irq_state which, bool *state)
{
	struct mp_chip_data *mcd;
	struct irq_pin_list *p;

	if (which != IRQCHIP_STATE_ACTIVE)
		return -EINVAL;

	*state = false;
	mcd = (struct mp_chip_data *)irq_data_get_irq_chip_data(irqd);
	raw_spin_irqsave_guard g(&ioapic_lock);
	for_each_irq_pin(p, mcd->irq_2_pin) {
		struct IO_APIC_route_entry rentry = __ioapic_read_entry(p->apic, p->pin);

		/* A level interrupt with its remote IRR set is still in service. */
		if (rentry.irr && rentry.is_level) {
			*state = true;
			break;
		}
	}
	return 0;
}

static unsigned int startup_ioapic_irq(struct irq_data *data)
{
	int was_pending = 0, irq = (int)data->irq;
	raw_spin_irqsave_guard g(&ioapic_lock);

	if (irq < nr_legacy_irqs()) {
		legacy_pic->mask((unsigned int)irq);
		if (legacy_pic->irq_pending((unsigned int)irq))
			was_pending = 1;
	}
	__unmask_ioapic((struct mp_chip_data *)data->chip_data);
	return (unsigned int)was_pending;
}

/* Both IO-APIC chips differ only in how a level interrupt is acknowledged. */
static constexpr struct irq_chip make_ioapic_chip(const char *name, void (*eoi)(struct irq_data *))
{
	struct irq_chip c = {};

	c.name = name;
	c.irq_startup = startup_ioapic_irq;
	c.irq_mask = mask_ioapic_irq;
	c.irq_unmask = unmask_ioapic_irq;
	c.irq_ack = irq_chip_ack_parent;
	c.irq_eoi = eoi;
	c.irq_set_affinity = ioapic_set_affinity;
	c.irq_retrigger = irq_chip_retrigger_hierarchy;
	c.irq_get_irqchip_state = ioapic_irq_get_chip_state;
	c.flags = IRQCHIP_SKIP_SET_WAKE | IRQCHIP_AFFINITY_PRE_STARTUP;
	return c;
}

static struct irq_chip ioapic_chip = make_ioapic_chip("IO-APIC", ioapic_ack_level);
static struct irq_chip ioapic_ir_chip = make_ioapic_chip("IR-IO-APIC", ioapic_ir_ack_level);

/* ---- The interrupt-source table ------------------------------------------------------------ */

extern "C" void mp_save_irq(struct mpc_intsrc *m)
{
	int i;

	apic_pr_verbose("Int: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC INT %02x\n",
			m->irqtype, m->irqflag & 3, (m->irqflag >> 2) & 3, m->srcbus, m->srcbusirq, m->dstapic,
			m->dstirq);

	for (i = 0; i < mp_irq_entries; i++) {
		if (!memcmp(&mp_irqs[i], m, sizeof(*m)))
			return;
	}
	memcpy(&mp_irqs[mp_irq_entries], m, sizeof(*m));
	if (++mp_irq_entries == MAX_IRQ_SOURCES)
		panic("Max # of irq sources exceeded!!\n");
}

static int irq_trigger(int idx)
{
	bool reserved;
	int trigger = mp_irq_trigger_of(&mp_irqs[idx], !mp_bus_is_not_pci(mp_irqs[idx].srcbus), &reserved);

	if (reserved)
		pr_warn("IOAPIC: Invalid trigger mode 2 defaulting to level\n");
	return trigger;
}

static int irq_polarity(int idx)
{
	bool reserved;
	int polarity = mp_irq_polarity_of(&mp_irqs[idx], !mp_bus_is_not_pci(mp_irqs[idx].srcbus), &reserved);

	if (reserved)
		pr_warn("IOAPIC: Invalid polarity: 2, defaulting to low\n");
	return polarity;
}

/* The first mp_INT record for this IO-APIC's pin; -1 when none. */
static int find_irq_entry(int ioapic_idx, int pin, int type)
{
	for (int i = 0; i < mp_irq_entries; i++) {
		if (mp_irqs[i].irqtype == type &&
		    (mp_irqs[i].dstapic == mpc_ioapic_id(ioapic_idx) || mp_irqs[i].dstapic == MP_APIC_ALL) &&
		    mp_irqs[i].dstirq == pin)
			return i;
	}
	return -1;
}

/* The pin of an ISA IRQ of the given type, on whichever IO-APIC; -1 when none. */
static int find_isa_irq_pin(int irq, int type)
{
	for (int i = 0; i < mp_irq_entries; i++) {
		int lbus = mp_irqs[i].srcbus;

		if (mp_bus_is_not_pci((unsigned int)lbus) && mp_irqs[i].irqtype == type && mp_irqs[i].srcbusirq == irq)
			return mp_irqs[i].dstirq;
	}
	return -1;
}

static int find_isa_irq_apic(int irq, int type)
{
	int i;

	for (i = 0; i < mp_irq_entries; i++) {
		int lbus = mp_irqs[i].srcbus;

		if (mp_bus_is_not_pci((unsigned int)lbus) && mp_irqs[i].irqtype == type && mp_irqs[i].srcbusirq == irq)
			break;
	}
	if (i < mp_irq_entries) {
		int ioapic_idx;

		for_each_ioapic(ioapic_idx)
			if (mpc_ioapic_id(ioapic_idx) == mp_irqs[i].dstapic)
				return ioapic_idx;
	}
	return -1;
}

extern "C" void ioapic_set_alloc_attr(struct irq_alloc_info *info, int node, int trigger, int polarity)
{
	init_irq_alloc_info(info, nullptr);
	info->type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	info->ioapic.node = node;
	info->ioapic.is_level = trigger ? 1 : 0;
	info->ioapic.active_low = polarity ? 1 : 0;
	info->ioapic.valid = 1;
}

/* Trigger and polarity of a GSI from the table; -1 when it cannot be answered. */
static int __acpi_get_override_irq(u32 gsi, bool *trigger, bool *polarity)
{
	int ioapic, pin, idx;

	if (ioapic_is_disabled)
		return -1;
	ioapic = mp_find_ioapic(gsi);
	if (ioapic < 0)
		return -1;
	pin = mp_find_ioapic_pin(ioapic, gsi);
	if (pin < 0)
		return -1;
	idx = find_irq_entry(ioapic, pin, mp_INT);
	if (idx < 0)
		return -1;
	*trigger = irq_trigger(idx) != 0;
	*polarity = irq_polarity(idx) != 0;
	return 0;
}

extern "C" int acpi_get_override_irq(u32 gsi, int *is_level, int *active_low)
{
	bool level, low;

	if (__acpi_get_override_irq(gsi, &level, &low) < 0)
		return -1;
	*is_level = level;
	*active_low = low;
	return 0;
}

static void ioapic_copy_alloc_attr(struct irq_alloc_info *dst, struct irq_alloc_info *src, u32 gsi, int ioapic_idx,
				   int pin)
{
	bool level, pol_low;

	copy_irq_alloc_info(dst, src);
	dst->type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	dst->devid = (u32)mpc_ioapic_id(ioapic_idx);
	dst->ioapic.pin = pin;
	dst->ioapic.valid = 1;
	if (src && src->ioapic.valid) {
		dst->ioapic.node = src->ioapic.node;
		dst->ioapic.is_level = src->ioapic.is_level;
		dst->ioapic.active_low = src->ioapic.active_low;
	} else {
		dst->ioapic.node = NUMA_NO_NODE;
		if (__acpi_get_override_irq(gsi, &level, &pol_low) >= 0) {
			dst->ioapic.is_level = level;
			dst->ioapic.active_low = pol_low;
		} else {
			/* The PCI default: level triggered, active low. */
			dst->ioapic.is_level = true;
			dst->ioapic.active_low = true;
		}
	}
}

static int ioapic_alloc_attr_node(struct irq_alloc_info *info)
{
	return (info && info->ioapic.valid) ? info->ioapic.node : NUMA_NO_NODE;
}

static void mp_register_handler(unsigned int irq, bool level)
{
	irq_flow_handler_t hdl;
	bool fasteoi;

	if (level) {
		irq_set_status_flags(irq, IRQ_LEVEL);
		fasteoi = true;
	} else {
		irq_clear_status_flags(irq, IRQ_LEVEL);
		fasteoi = false;
	}
	hdl = fasteoi ? handle_fasteoi_irq : handle_edge_irq;
	__irq_set_handler(irq, hdl, 0, fasteoi ? "fasteoi" : "edge");
}

/* May this interrupt be used with these attributes? The first user of a legacy IRQ may change them. */
static bool mp_check_pin_attr(int irq, struct irq_alloc_info *info)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_get_chip_data((unsigned int)irq);

	if (irq < nr_legacy_irqs() && data->count == 1) {
		if (info->ioapic.is_level != data->is_level)
			mp_register_handler((unsigned int)irq, info->ioapic.is_level);
		data->entry.is_level = data->is_level = info->ioapic.is_level;
		data->entry.active_low = data->active_low = info->ioapic.active_low;
	}
	return data->is_level == info->ioapic.is_level && data->active_low == info->ioapic.active_low;
}

static int alloc_irq_from_domain(struct irq_domain *domain, int ioapic, u32 gsi, struct irq_alloc_info *info)
{
	int type = ioapics[ioapic].irqdomain_cfg.type;
	bool legacy = false;
	int irq = -1;

	switch (type) {
	case IOAPIC_DOMAIN_LEGACY:
		/* Legacy numbers are GSIs until boot ends; a late GSI below 16 takes any free number. */
		if (!ioapic_initialized || gsi >= (u32)nr_legacy_irqs())
			irq = (int)gsi;
		legacy = mp_is_legacy_irq(irq);
		break;
	case IOAPIC_DOMAIN_STRICT:
		irq = (int)gsi;
		break;
	case IOAPIC_DOMAIN_DYNAMIC:
		break;
	default:
		WARN(1, "ioapic: unknown irqdomain type %d\n", type);
		return -1;
	}
	if (legacy)
		info->flags |= X86_IRQ_ALLOC_LEGACY;
	return __irq_domain_alloc_irqs(domain, irq, 1, ioapic_alloc_attr_node(info), info, legacy, nullptr);
}

/*
 * A legacy IRQ keeps its number: when it already exists (another IO-APIC pin or the PIC's), the
 * new pin joins its pin list; otherwise the number itself is allocated in the domain.
 */
static int alloc_isa_irq_from_domain(struct irq_domain *domain, int irq, int ioapic, int pin,
				     struct irq_alloc_info *info)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)irq);
	int node = ioapic_alloc_attr_node(info);
	struct mp_chip_data *data;

	if (irq_data && irq_data->parent_data) {
		if (!mp_check_pin_attr(irq, info))
			return -EBUSY;
		data = (struct mp_chip_data *)irq_data->chip_data;
		if (__add_pin_to_irq_node(data, node, ioapic, pin))
			return -ENOMEM;
	} else {
		info->flags |= X86_IRQ_ALLOC_LEGACY;
		irq = __irq_domain_alloc_irqs(domain, irq, 1, node, info, true, nullptr);
		if (irq >= 0) {
			irq_data = irq_domain_get_irq_data(domain, (unsigned int)irq);
			data = (struct mp_chip_data *)irq_data->chip_data;
			data->isa_irq = true;
		}
	}
	return irq;
}

static int mp_map_pin_to_irq(u32 gsi, int idx, int ioapic, int pin, unsigned int flags,
			     struct irq_alloc_info *info)
{
	struct irq_domain *domain = mp_ioapic_irqdomain(ioapic);
	struct irq_alloc_info tmp;
	struct mp_chip_data *data;
	bool legacy = false;
	int irq;

	if (!domain)
		return -ENOSYS;

	if (idx >= 0 && mp_bus_is_not_pci(mp_irqs[idx].srcbus)) {
		irq = mp_irqs[idx].srcbusirq;
		legacy = mp_is_legacy_irq(irq);
		/* IRQ 2 is the PIC cascade: it can never be routed. */
		if (legacy && irq == PIC_CASCADE_IR)
			return -EINVAL;
	}

	mutex_lock(&ioapic_mutex);
	if (!(flags & IOAPIC_MAP_ALLOC)) {
		if (!legacy) {
			irq = (int)irq_find_mapping(domain, (irq_hw_number_t)pin);
			if (irq == 0)
				irq = -ENOENT;
		}
	} else {
		ioapic_copy_alloc_attr(&tmp, info, gsi, ioapic, pin);
		if (legacy)
			irq = alloc_isa_irq_from_domain(domain, irq, ioapic, pin, &tmp);
		else if ((irq = (int)irq_find_mapping(domain, (irq_hw_number_t)pin)) == 0)
			irq = alloc_irq_from_domain(domain, ioapic, gsi, &tmp);
		else if (!mp_check_pin_attr(irq, &tmp))
			irq = -EBUSY;
		if (irq >= 0) {
			data = (struct mp_chip_data *)irq_get_chip_data((unsigned int)irq);
			data->count++;
		}
	}
	mutex_unlock(&ioapic_mutex);
	return irq;
}

static int pin_2_irq(int idx, int ioapic, int pin, unsigned int flags)
{
	u32 gsi = mp_pin_to_gsi(ioapic, pin);

	/* Debugging check, we are in big trouble if this message pops up! */
	if (mp_irqs[idx].dstirq != pin)
		pr_err("broken BIOS or MPTABLE parser, ayiee!!\n");
	return mp_map_pin_to_irq(gsi, idx, ioapic, pin, flags, nullptr);
}

extern "C" int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct irq_alloc_info *info)
{
	int ioapic, pin, idx;

	ioapic = mp_find_ioapic(gsi);
	if (ioapic < 0)
		return -ENODEV;

	pin = mp_find_ioapic_pin(ioapic, gsi);
	idx = find_irq_entry(ioapic, pin, mp_INT);
	if ((flags & IOAPIC_MAP_CHECK) && idx < 0)
		return -ENODEV;
	return mp_map_pin_to_irq(gsi, idx, ioapic, pin, flags, info);
}

extern "C" void mp_unmap_irq(int irq)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)irq);
	struct mp_chip_data *data;

	if (!irq_data || !irq_data->domain)
		return;
	data = (struct mp_chip_data *)irq_data->chip_data;
	if (!data || data->isa_irq)
		return;

	mutex_lock(&ioapic_mutex);
	if (--data->count == 0)
		irq_domain_free_irqs((unsigned int)irq, 1);
	mutex_unlock(&ioapic_mutex);
}

extern "C" int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin)
{
	int irq, i, best_ioapic = -1, best_idx = -1;

	apic_pr_debug("Querying PCI -> IRQ mapping bus:%d, slot:%d, pin:%d.\n", bus, slot, pin);
	if (mp_bus_is_not_pci((unsigned int)bus)) {
		apic_pr_verbose("PCI BIOS passed nonexistent PCI bus %d!\n", bus);
		return -1;
	}

	for (i = 0; i < mp_irq_entries; i++) {
		int lbus = mp_irqs[i].srcbus;
		int ioapic_idx, found = 0;

		if (bus != lbus || mp_irqs[i].irqtype != mp_INT || slot != ((mp_irqs[i].srcbusirq >> 2) & 0x1f))
			continue;

		for_each_ioapic(ioapic_idx)
			if (mpc_ioapic_id(ioapic_idx) == mp_irqs[i].dstapic || mp_irqs[i].dstapic == MP_APIC_ALL) {
				found = 1;
				break;
			}
		if (!found)
			continue;

		/* Skip ISA IRQs that the PIC still owns. */
		irq = pin_2_irq(i, ioapic_idx, mp_irqs[i].dstirq, 0);
		if (irq > 0 && !(io_apic_irqs & (1UL << irq)) && irq < 16)
			continue;

		if (pin == (mp_irqs[i].srcbusirq & 3)) {
			best_idx = i;
			best_ioapic = ioapic_idx;
			goto out;
		}
		/* The entry that matches all but the pin is the fallback. */
		if (best_idx < 0) {
			best_idx = i;
			best_ioapic = ioapic_idx;
		}
	}
	if (best_idx < 0)
		return -1;
out:
	return pin_2_irq(best_idx, best_ioapic, mp_irqs[best_idx].dstirq, IOAPIC_MAP_ALLOC);
}

/* ---- Clearing, save and restore ------------------------------------------------------------ */

extern "C" void clear_IO_APIC_pin(unsigned int apic, unsigned int pin)
{
	struct IO_APIC_route_entry entry;

	entry = ioapic_read_entry((int)apic, (int)pin);
	/* An SMI pin belongs to the firmware. */
	if (entry.delivery_mode == APIC_DELIVERY_MODE_SMI)
		return;

	/* Mask first, so a level interrupt cannot come back while its remote IRR is cleared. */
	if (!entry.masked) {
		entry.masked = true;
		ioapic_write_entry((int)apic, (int)pin, entry);
		entry = ioapic_read_entry((int)apic, (int)pin);
	}

	if (entry.irr) {
		/* Only a level-triggered entry can have its remote IRR cleared by an EOI. */
		if (!entry.is_level) {
			entry.is_level = true;
			ioapic_write_entry((int)apic, (int)pin, entry);
		}
		raw_spin_irqsave_guard g(&ioapic_lock);
		__eoi_ioapic_pin((int)apic, (int)pin, entry.vector);
	}

	ioapic_mask_entry((int)apic, (int)pin);
	entry = ioapic_read_entry((int)apic, (int)pin);
	if (entry.irr)
		pr_err("Unable to reset IRR for apic: %d, pin :%d\n", mpc_ioapic_id((int)apic), pin);
}

extern "C" void clear_IO_APIC(void)
{
	int apic, pin;

	for_each_ioapic_pin(apic, pin)
		clear_IO_APIC_pin((unsigned int)apic, (unsigned int)pin);
}

extern "C" int save_ioapic_entries(void)
{
	int apic, pin;
	int err = 0;

	for_each_ioapic(apic) {
		if (!ioapics[apic].saved_registers) {
			err = -ENOMEM;
			continue;
		}
		for_each_pin(apic, pin)
			ioapics[apic].saved_registers[pin] = ioapic_read_entry(apic, pin);
	}
	return err;
}

extern "C" void mask_ioapic_entries(void)
{
	int apic, pin;

	for_each_ioapic(apic) {
		if (!ioapics[apic].saved_registers)
			continue;
		for_each_pin(apic, pin) {
			struct IO_APIC_route_entry entry = ioapics[apic].saved_registers[pin];

			if (!entry.masked) {
				entry.masked = true;
				ioapic_write_entry(apic, pin, entry);
			}
		}
	}
}

extern "C" int restore_ioapic_entries(void)
{
	int apic, pin;

	for_each_ioapic(apic) {
		if (!ioapics[apic].saved_registers)
			continue;
		for_each_pin(apic, pin)
			ioapic_write_entry(apic, pin, ioapics[apic].saved_registers[pin]);
	}
	return 0;
}

static void alloc_ioapic_saved_registers(int idx)
{
	size_t size;

	if (ioapics[idx].saved_registers)
		return;
	size = sizeof(struct IO_APIC_route_entry) * (size_t)ioapics[idx].nr_registers;
	ioapics[idx].saved_registers = (struct IO_APIC_route_entry *)kzalloc(size, GFP_KERNEL);
	if (!ioapics[idx].saved_registers)
		pr_err("IOAPIC %d: suspend/resume impossible!\n", idx);
}

static void free_ioapic_saved_registers(int idx)
{
	kfree(ioapics[idx].saved_registers);
	ioapics[idx].saved_registers = nullptr;
}

extern "C" void ioapic_resume(void)
{
	int ioapic_idx;

	for_each_ioapic_reverse(ioapic_idx) {
		union IO_APIC_reg_00 reg_00;
		raw_spin_irqsave_guard g(&ioapic_lock);

		reg_00.raw = io_apic_read((unsigned int)ioapic_idx, 0);
		if (reg_00.bits.ID != mpc_ioapic_id(ioapic_idx)) {
			reg_00.bits.ID = (u32)mpc_ioapic_id(ioapic_idx);
			io_apic_write((unsigned int)ioapic_idx, 0, reg_00.raw);
		}
	}
	restore_ioapic_entries();
}

static int __init ioapic_init_ops(void)
{
	/* Not built yet: system-core suspend operations (save_ioapic_entries and ioapic_resume). */
	return 0;
}
device_initcall(ioapic_init_ops);

/* ---- Registration -------------------------------------------------------------------------- */

static void io_apic_set_fixmap(int idx, phys_addr_t phys)
{
	/* Not built yet: memory encryption; the register page is mapped as plain uncached I/O. */
	set_fixmap_nocache(FIX_IO_APIC_BASE_0 + idx, phys);
}

static int bad_ioapic_register(int idx)
{
	union IO_APIC_reg_00 reg_00;
	union IO_APIC_reg_01 reg_01;
	union IO_APIC_reg_02 reg_02;

	reg_00.raw = io_apic_read((unsigned int)idx, 0);
	reg_01.raw = io_apic_read((unsigned int)idx, 1);
	reg_02.raw = io_apic_read((unsigned int)idx, 2);

	if (reg_00.raw == ~0u && reg_01.raw == ~0u && reg_02.raw == ~0u) {
		pr_warn("I/O APIC 0x%x registers return all ones, skipping!\n", mpc_ioapic_addr(idx));
		return 1;
	}
	return 0;
}

static int find_free_ioapic_entry(void)
{
	for (int idx = 0; idx < MAX_IO_APICS; idx++)
		if (ioapics[idx].nr_registers == 0)
			return idx;
	return MAX_IO_APICS;
}

static bool ioapic_id_in_use(int idx, u8 id)
{
	int i;

	for_each_ioapic(i)
		if (i != idx && ioapics[i].nr_registers && mpc_ioapic_id(i) == id)
			return true;
	return false;
}

/* The firmware's ID when free, else the register's, else the lowest free one written to the chip. */
static u8 io_apic_unique_id(int idx, u8 id)
{
	union IO_APIC_reg_00 reg_00;
	u8 new_id;

	if (!ioapic_id_in_use(idx, id))
		return id;

	{
		raw_spin_irqsave_guard g(&ioapic_lock);
		reg_00.raw = io_apic_read((unsigned int)idx, 0);
	}
	new_id = (u8)reg_00.bits.ID;
	if (!ioapic_id_in_use(idx, new_id)) {
		apic_pr_verbose("IOAPIC[%d]: Using reg apic_id %d instead of %d\n", idx, new_id, id);
		return new_id;
	}

	for (unsigned int i = 0; i < 256; i++) {
		if (!ioapic_id_in_use(idx, (u8)i)) {
			new_id = (u8)i;
			break;
		}
	}
	raw_spin_irqsave_guard g(&ioapic_lock);
	reg_00.bits.ID = new_id;
	io_apic_write((unsigned int)idx, 0, reg_00.raw);
	reg_00.raw = io_apic_read((unsigned int)idx, 0);
	BUG_ON(reg_00.bits.ID != new_id);
	return new_id;
}

static int io_apic_get_version(int ioapic)
{
	union IO_APIC_reg_01 reg_01;
	raw_spin_irqsave_guard g(&ioapic_lock);

	reg_01.raw = io_apic_read((unsigned int)ioapic, 1);
	return (int)reg_01.bits.version;
}

static int io_apic_get_redir_entries(int ioapic)
{
	union IO_APIC_reg_01 reg_01;
	raw_spin_irqsave_guard g(&ioapic_lock);

	/* The register holds the highest entry number, one less than the number of pins. */
	reg_01.raw = io_apic_read((unsigned int)ioapic, 1);
	return (int)reg_01.bits.entries + 1;
}

static int mp_irqdomain_create(int ioapic)
{
	struct mp_ioapic_gsi *gsi_cfg = mp_ioapic_gsi_routing(ioapic);
	int hwirqs = mp_ioapic_pin_count(ioapic);
	struct ioapic *ip = &ioapics[ioapic];
	struct ioapic_domain_cfg *cfg = &ip->irqdomain_cfg;
	struct irq_domain *parent;
	struct fwnode_handle *fn;
	struct irq_fwspec fwspec;

	if (cfg->type == IOAPIC_DOMAIN_INVALID)
		return 0;

	/* Not built yet: device-tree firmware nodes; every IO-APIC gets a named node. */
	fn = irq_domain_alloc_named_id_fwnode("IO-APIC", mpc_ioapic_id(ioapic));
	if (!fn)
		return -ENOMEM;

	fwspec.fwnode = fn;
	fwspec.param_count = 1;
	fwspec.param[0] = (u32)mpc_ioapic_id(ioapic);

	parent = irq_find_matching_fwspec(&fwspec, DOMAIN_BUS_GENERIC_MSI);
	if (!parent) {
		irq_domain_free_fwnode(fn);
		return -ENODEV;
	}

	ip->irqdomain = irq_domain_create_hierarchy(parent, 0, (unsigned int)hwirqs, fn, cfg->ops,
						    (void *)(long)ioapic);
	if (!ip->irqdomain) {
		irq_domain_free_fwnode(fn);
		return -ENOMEM;
	}

	if (cfg->type == IOAPIC_DOMAIN_LEGACY || cfg->type == IOAPIC_DOMAIN_STRICT)
		ioapic_dynirq_base = max(ioapic_dynirq_base, gsi_cfg->gsi_end + 1);
	return 0;
}

static void ioapic_destroy_irqdomain(int idx)
{
	struct ioapic_domain_cfg *cfg = &ioapics[idx].irqdomain_cfg;
	struct fwnode_handle *fn = ioapics[idx].irqdomain ? ioapics[idx].irqdomain->fwnode : nullptr;

	if (ioapics[idx].irqdomain) {
		irq_domain_remove(ioapics[idx].irqdomain);
		if (!cfg->dev && fn)
			irq_domain_free_fwnode(fn);
		ioapics[idx].irqdomain = nullptr;
	}
}

extern "C" int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg)
{
	bool hotplug = ioapic_initialized;
	struct mp_ioapic_gsi *gsi_cfg;
	int idx, ioapic, entries;
	u32 gsi_end;

	if (!address) {
		pr_warn("Bogus (zero) I/O APIC address found, skipping!\n");
		return -EINVAL;
	}
	for_each_ioapic(ioapic)
		if (ioapics[ioapic].nr_registers && ioapics[ioapic].mp_config.apicaddr == address) {
			pr_warn("address 0x%x conflicts with IOAPIC%d\n", address, ioapic);
			return -EEXIST;
		}

	idx = find_free_ioapic_entry();
	if (idx >= MAX_IO_APICS) {
		pr_warn("Max # of I/O APICs (%d) exceeded (found %d), skipping\n", MAX_IO_APICS, idx);
		return -ENOSPC;
	}

	ioapics[idx].mp_config.type = MP_IOAPIC;
	ioapics[idx].mp_config.flags = MPC_APIC_USABLE;
	ioapics[idx].mp_config.apicaddr = address;

	io_apic_set_fixmap(idx, address);
	if (bad_ioapic_register(idx)) {
		clear_fixmap(FIX_IO_APIC_BASE_0 + idx);
		return -ENODEV;
	}

	ioapics[idx].mp_config.apicid = io_apic_unique_id(idx, (u8)id);
	ioapics[idx].mp_config.apicver = (u8)io_apic_get_version(idx);

	/* GSIs are a flat space over all IO-APICs: a new range must not overlap a known one. */
	entries = io_apic_get_redir_entries(idx);
	gsi_end = gsi_base + (u32)entries - 1;
	for_each_ioapic(ioapic) {
		if (!ioapics[ioapic].nr_registers)
			continue;
		gsi_cfg = mp_ioapic_gsi_routing(ioapic);
		if ((gsi_base >= gsi_cfg->gsi_base && gsi_base <= gsi_cfg->gsi_end) ||
		    (gsi_end >= gsi_cfg->gsi_base && gsi_end <= gsi_cfg->gsi_end)) {
			pr_warn("GSI range [%u-%u] for new IOAPIC conflicts with GSI[%u-%u]\n", gsi_base, gsi_end,
				gsi_cfg->gsi_base, gsi_cfg->gsi_end);
			clear_fixmap(FIX_IO_APIC_BASE_0 + idx);
			return -ENOSPC;
		}
	}
	gsi_cfg = mp_ioapic_gsi_routing(idx);
	gsi_cfg->gsi_base = gsi_base;
	gsi_cfg->gsi_end = gsi_end;

	ioapics[idx].irqdomain = nullptr;
	ioapics[idx].irqdomain_cfg = *cfg;

	/* At boot the domains are made by setup_IO_APIC; a hot-plugged IO-APIC gets its own now. */
	if (hotplug) {
		ioapics[idx].nr_registers = entries; /* the domain is sized from the slot */
		if (mp_irqdomain_create(idx)) {
			ioapics[idx].nr_registers = 0;
			clear_fixmap(FIX_IO_APIC_BASE_0 + idx);
			return -ENOMEM;
		}
		alloc_ioapic_saved_registers(idx);
	}

	if (gsi_cfg->gsi_end >= gsi_top)
		gsi_top = gsi_cfg->gsi_end + 1;
	if (nr_ioapics <= idx)
		nr_ioapics = idx + 1;

	/* Set nr_registers to mark the entry present. */
	ioapics[idx].nr_registers = entries;

	pr_info("IOAPIC[%d]: apic_id %d, version %d, address 0x%x, GSI %d-%d\n", idx, mpc_ioapic_id(idx),
		ioapics[idx].mp_config.apicver, mpc_ioapic_addr(idx), gsi_cfg->gsi_base, gsi_cfg->gsi_end);
	return 0;
}

extern "C" int mp_unregister_ioapic(u32 gsi_base)
{
	int ioapic, pin;
	int found = 0;

	for_each_ioapic(ioapic)
		if (ioapics[ioapic].nr_registers && ioapics[ioapic].gsi_config.gsi_base == gsi_base) {
			found = 1;
			break;
		}
	if (!found) {
		pr_warn("can't find IOAPIC for GSI %d\n", gsi_base);
		return -ENODEV;
	}

	for_each_pin(ioapic, pin) {
		u32 gsi = mp_pin_to_gsi(ioapic, pin);
		int irq = mp_map_gsi_to_irq(gsi, 0, nullptr);
		struct mp_chip_data *data;

		if (irq >= 0) {
			data = (struct mp_chip_data *)irq_get_chip_data((unsigned int)irq);
			if (data && data->count) {
				pr_warn("pin%d on IOAPIC%d is still in use.\n", pin, ioapic);
				return -EBUSY;
			}
		}
	}

	/* Mark entry not present. */
	ioapics[ioapic].nr_registers = 0;
	ioapic_destroy_irqdomain(ioapic);
	free_ioapic_saved_registers(ioapic);
	/* Not built yet: the I/O memory resource tree ("IOAPIC %u" resources). */
	clear_fixmap(FIX_IO_APIC_BASE_0 + ioapic);
	memset(&ioapics[ioapic], 0, sizeof(ioapics[ioapic]));
	return 0;
}

/* ---- Domain operations --------------------------------------------------------------------- */

extern "C" int mp_irqdomain_ioapic_idx(struct irq_domain *domain)
{
	return (int)(long)domain->host_data;
}

/* Trigger and polarity: the caller's when given, else the table's, else the PCI default. */
static void mp_irqdomain_get_attr(u32 gsi, struct mp_chip_data *data, struct irq_alloc_info *info)
{
	if (info && info->ioapic.valid) {
		data->is_level = info->ioapic.is_level;
		data->active_low = info->ioapic.active_low;
	} else if (__acpi_get_override_irq(gsi, &data->is_level, &data->active_low) < 0) {
		data->is_level = true;
		data->active_low = true;
	}
}

static void mp_preconfigure_entry(struct mp_chip_data *data)
{
	struct IO_APIC_route_entry *entry = &data->entry;

	memset(entry, 0, sizeof(*entry));
	entry->is_level = data->is_level;
	entry->active_low = data->active_low;
	/* Level interrupts start masked, edge interrupts unmasked (a lost edge would never recur). */
	entry->masked = data->is_level;
}

extern "C" int mp_irqdomain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = (struct irq_alloc_info *)arg;
	struct mp_chip_data *data;
	struct irq_data *irq_data;
	int ret, ioapic, pin;
	unsigned long flags;

	if (!info || nr_irqs > 1)
		return -EINVAL;
	irq_data = irq_domain_get_irq_data(domain, virq);
	if (!irq_data)
		return -EINVAL;

	ioapic = mp_irqdomain_ioapic_idx(domain);
	pin = info->ioapic.pin;
	if (irq_find_mapping(domain, (irq_hw_number_t)pin) > 0)
		return -EEXIST;

	data = (struct mp_chip_data *)kzalloc(sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;

	ret = irq_domain_alloc_irqs_parent(domain, virq, nr_irqs, info);
	if (ret < 0) {
		kfree(data);
		return ret;
	}

	INIT_LIST_HEAD(&data->irq_2_pin);
	irq_data->hwirq = (unsigned long)info->ioapic.pin;
	irq_data->chip = (domain->parent == apic_vector_domain) ? &ioapic_chip : &ioapic_ir_chip;
	irq_data->chip_data = data;
	mp_irqdomain_get_attr(mp_pin_to_gsi(ioapic, pin), data, info);

	if (__add_pin_to_irq_node(data, ioapic_alloc_attr_node(info), ioapic, pin)) {
		irq_domain_free_irqs_parent(domain, virq, nr_irqs);
		kfree(data);
		return -ENOMEM;
	}

	mp_preconfigure_entry(data);
	mp_register_handler(virq, data->is_level);

	local_irq_save(flags);
	if (virq < (unsigned int)nr_legacy_irqs())
		legacy_pic->mask(virq);
	local_irq_restore(flags);

	apic_pr_verbose("IOAPIC[%d]: Preconfigured routing entry (%d-%d -> IRQ %d Level:%i ActiveLow:%i)\n", ioapic,
			mpc_ioapic_id(ioapic), pin, virq, data->is_level, data->active_low);
	return 0;
}

extern "C" void mp_irqdomain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *irq_data;
	struct mp_chip_data *data;

	BUG_ON(nr_irqs != 1);
	irq_data = irq_domain_get_irq_data(domain, virq);
	if (irq_data && irq_data->chip_data) {
		data = (struct mp_chip_data *)irq_data->chip_data;
		__remove_pin_from_irq(data, mp_irqdomain_ioapic_idx(domain), (int)irq_data->hwirq);
		WARN_ON(!list_empty(&data->irq_2_pin));
		kfree(irq_data->chip_data);
	}
	irq_domain_free_irqs_top(domain, virq, nr_irqs);
}

extern "C" int mp_irqdomain_activate(struct irq_domain *, struct irq_data *irq_data, bool)
{
	raw_spin_irqsave_guard g(&ioapic_lock);

	ioapic_configure_entry(irq_data);
	return 0;
}

extern "C" void mp_irqdomain_deactivate(struct irq_domain *domain, struct irq_data *irq_data)
{
	/* The pin is masked outright; its entry is programmed again on activation. */
	ioapic_mask_entry(mp_irqdomain_ioapic_idx(domain), (int)irq_data->hwirq);
}

static constexpr struct irq_domain_ops make_mp_ioapic_irqdomain_ops(void)
{
	struct irq_domain_ops ops = {};

	ops.alloc = mp_irqdomain_alloc;
	ops.free = mp_irqdomain_free;
	ops.activate = mp_irqdomain_activate;
	ops.deactivate = mp_irqdomain_deactivate;
	return ops;
}

const struct irq_domain_ops mp_ioapic_irqdomain_ops = make_mp_ioapic_irqdomain_ops();

/* ---- Boot ---------------------------------------------------------------------------------- */

extern "C" int arch_probe_nr_irqs(void)
{
	int nr;

	if (nr_irqs > (int)(NR_VECTORS * nr_cpu_ids))
		nr_irqs = (int)(NR_VECTORS * nr_cpu_ids);

	nr = (int)(gsi_top + nr_legacy_irqs() + 8 * nr_cpu_ids);
	/* Room for MSI: per CPU, and per GSI on machines with many IO-APIC lines. */
	if (gsi_top <= (u32)NR_IRQS_LEGACY)
		nr += (int)(8 * nr_cpu_ids);
	else
		nr += (int)(gsi_top * 16);
	if (nr < nr_irqs)
		nr_irqs = nr;

	return legacy_pic->probe();
}

extern "C" int arch_early_ioapic_init(void)
{
	int i;

	if (!nr_legacy_irqs())
		io_apic_irqs = ~0UL;

	for_each_ioapic(i)
		alloc_ioapic_saved_registers(i);
	return 0;
}

extern "C" void __init io_apic_init_mappings(void)
{
	unsigned long ioapic_phys;
	int i;

	/* Not built yet: the I/O memory resource tree ("IOAPIC %u", busy memory resources). */
	for_each_ioapic(i) {
		if (smp_found_config) {
			ioapic_phys = mpc_ioapic_addr(i);
		} else {
			/* A dummy IO-APIC: a page of ordinary memory stands in for the registers. */
			ioapic_phys = (unsigned long)memblock_alloc(PAGE_SIZE, PAGE_SIZE);
			if (!ioapic_phys)
				panic("%s: Failed to allocate %lu bytes align=0x%lx\n", __func__, PAGE_SIZE, PAGE_SIZE);
			ioapic_phys = __pa(ioapic_phys);
		}
		io_apic_set_fixmap(i, ioapic_phys);
		apic_pr_verbose("mapped IOAPIC to %08lx (%08lx)\n", fix_to_virt(FIX_IO_APIC_BASE_0 + i), ioapic_phys);
	}
}

extern "C" int ioapic_insert_resources(void)
{
	/* Not built yet: the I/O memory resource tree; the IO-APIC windows are not recorded in it. */
	return 0;
}

extern "C" void enable_IO_APIC(void)
{
	int i8259_apic, i8259_pin;
	int apic, pin;

	if (ioapic_is_disabled)
		nr_ioapics = 0;

	if (!nr_legacy_irqs() || !nr_ioapics)
		return;

	for_each_ioapic_pin(apic, pin) {
		/* See if any of the pins is in ExtINT mode. */
		struct IO_APIC_route_entry entry = ioapic_read_entry(apic, pin);

		/* An unmasked ExtINT pin is where the 8259A is wired; the last IO-APIC's find wins. */
		if (!entry.masked && entry.delivery_mode == APIC_DELIVERY_MODE_EXTINT) {
			ioapic_i8259_apic = apic;
			ioapic_i8259_pin = pin;
			pin = ioapics[apic].nr_registers; /* end this IO-APIC's scan */
		}
	}

	i8259_pin = find_isa_irq_pin(0, mp_ExtINT);
	i8259_apic = find_isa_irq_apic(0, mp_ExtINT);
	/* Trust the MP table if nothing is set up in the hardware. */
	if (ioapic_i8259_pin == -1 && i8259_pin >= 0) {
		pr_warn("ExtINT not setup in hardware but reported by MP table\n");
		ioapic_i8259_pin = i8259_pin;
		ioapic_i8259_apic = i8259_apic;
	}
	/* Complain if the MP table and the hardware disagree. */
	if ((ioapic_i8259_pin != i8259_pin || ioapic_i8259_apic != i8259_apic) && i8259_pin >= 0 &&
	    ioapic_i8259_pin >= 0)
		pr_warn("ExtINT in hardware and MP table differ\n");

	clear_IO_APIC();
}

extern "C" bool ioapic_restore_extint_pin(void)
{
	if (ioapic_i8259_pin == -1)
		return false;

	struct IO_APIC_route_entry entry = {};
	u32 apicid = read_apic_id();

	entry.masked = false;
	entry.is_level = false;
	entry.active_low = false;
	entry.dest_mode_logical = false;
	entry.delivery_mode = APIC_DELIVERY_MODE_EXTINT;
	entry.destid_0_7 = apicid & 0xff;
	entry.virt_destid_8_14 = (apicid >> 8) & 0x7f;
	ioapic_write_entry(ioapic_i8259_apic, ioapic_i8259_pin, entry);
	return true;
}

static void __init setup_IO_APIC_irqs(void)
{
	int ioapic, pin;
	int idx;

	apic_pr_verbose("Init IO_APIC IRQs\n");

	for_each_ioapic_pin(ioapic, pin) {
		idx = find_irq_entry(ioapic, pin, mp_INT);
		if (idx < 0)
			apic_pr_verbose("apic %d pin %d not connected\n", mpc_ioapic_id(ioapic), pin);
		else
			pin_2_irq(idx, ioapic, pin, ioapic ? 0 : IOAPIC_MAP_ALLOC);
	}
}

/*
 * Does the timer tick? With a TSC the wait is bounded in cycles (10 ticks at 4 GHz); the delay
 * loop covers machines without one. More than four jiffies of progress is a working timer.
 */
static int __init timer_irq_works(void)
{
	unsigned long t1, i;

	if (no_timer_check)
		return 1;

	t1 = jiffies;
	local_irq_enable();

	if (boot_cpu_has(X86_FEATURE_TSC)) {
		u64 end = rdtsc() + (40000000000ULL / HZ);

		while (rdtsc() < end) {
			if ((long)(jiffies - t1) > 4)
				break;
			cpu_relax();
		}
	} else {
		for (i = 1; i < 12 && (long)(jiffies - t1) <= 4; i++)
			__delay(((1UL << i) * 100000UL));
	}
	local_irq_disable();

	return (long)(jiffies - t1) > 4;
}

/* The timer as a local APIC interrupt on LINT0 (virtual wire): mask and unmask the LVT entry. */
static void mask_lapic_irq(struct irq_data *)
{
	unsigned long v = apic_read(APIC_LVT0);

	apic_write(APIC_LVT0, (u32)(v | APIC_LVT_MASKED));
}

static void unmask_lapic_irq(struct irq_data *)
{
	unsigned long v = apic_read(APIC_LVT0);

	apic_write(APIC_LVT0, (u32)(v & ~APIC_LVT_MASKED));
}

static void ack_lapic_irq(struct irq_data *)
{
	apic_eoi();
}

static constexpr struct irq_chip make_lapic_chip(void)
{
	struct irq_chip c = {};

	c.name = "local-APIC";
	c.irq_ack = ack_lapic_irq;
	c.irq_mask = mask_lapic_irq;
	c.irq_unmask = unmask_lapic_irq;
	return c;
}

static struct irq_chip lapic_chip = make_lapic_chip();

static void lapic_register_intr(int irq)
{
	irq_clear_status_flags((unsigned int)irq, IRQ_LEVEL);
	irq_set_chip_and_handler_name((unsigned int)irq, &lapic_chip, handle_edge_irq, "edge");
}

/*
 * The 8259A's ExtINT output is latched until an interrupt passes through it: route the RTC's
 * periodic interrupt as ExtINT for a while to get the logic moving.
 */
static void __init unlock_ExtINT_logic(void)
{
	struct IO_APIC_route_entry entry0, entry1;
	unsigned char save_control, save_freq_select;
	static bool warned;
	u32 apic_id;
	int apic, pin, i;

	pin = find_isa_irq_pin(8, mp_INT);
	if (pin == -1 || (apic = find_isa_irq_apic(8, mp_INT)) == -1) {
		if (!warned) {
			warned = true;
			WARN(1, "IO-APIC: no RTC pin to unlock the ExtINT logic\n");
		}
		return;
	}

	entry0 = ioapic_read_entry(apic, pin);
	clear_IO_APIC_pin((unsigned int)apic, (unsigned int)pin);

	apic_id = read_apic_id();
	memset(&entry1, 0, sizeof(entry1));
	entry1.dest_mode_logical = true;
	entry1.masked = false;
	entry1.destid_0_7 = apic_id & 0xff;
	entry1.virt_destid_8_14 = (apic_id >> 8) & 0x7f;
	entry1.delivery_mode = APIC_DELIVERY_MODE_EXTINT;
	entry1.active_low = entry0.active_low;
	entry1.is_level = false;
	entry1.vector = 0;
	ioapic_write_entry(apic, pin, entry1);

	save_control = rtc_cmos_read(0x0b);
	save_freq_select = rtc_cmos_read(0x0a);
	rtc_cmos_write((save_freq_select & ~0x0f) | 0x6, 0x0a);
	rtc_cmos_write(save_control | 0x40, 0x0b);

	i = 100;
	while (i-- > 0) {
		mdelay(10);
		if ((rtc_cmos_read(0x0c) & 0x40) == 0x40)
			i -= 10;
	}

	rtc_cmos_write(save_control, 0x0b);
	rtc_cmos_write(save_freq_select, 0x0a);
	clear_IO_APIC_pin((unsigned int)apic, (unsigned int)pin);
	ioapic_write_entry(apic, pin, entry0);
}

static int __init mp_alloc_timer_irq(int ioapic, int pin)
{
	struct irq_domain *domain = mp_ioapic_irqdomain(ioapic);
	struct irq_alloc_info info;
	int irq;

	if (!domain)
		return -ENOSYS;
	ioapic_set_alloc_attr(&info, NUMA_NO_NODE, 0, 0);
	info.devid = (u32)mpc_ioapic_id(ioapic);
	info.ioapic.pin = pin;
	mutex_lock(&ioapic_mutex);
	irq = alloc_isa_irq_from_domain(domain, 0, ioapic, pin, &info);
	mutex_unlock(&ioapic_mutex);
	return irq;
}

/* The mp_INT pin of ISA IRQ 0 and the ExtINT pin, as the timer check tries them. */
static void __init check_timer(void)
{
	struct irq_data *irq_data = irq_get_irq_data(0);
	struct mp_chip_data *data = irq_data ? (struct mp_chip_data *)irq_data->chip_data : nullptr;
	struct irq_cfg *cfg = irq_data ? irqd_cfg(irq_data) : nullptr;
	int node = NUMA_NO_NODE;
	int apic1, pin1, apic2, pin2;
	unsigned long flags;
	int no_pin1 = 0;

	if (!global_clock_event)
		return;

	local_irq_save(flags);

	/* Get the timer's interrupt out of the 8259A while the IO-APIC route is tried. */
	legacy_pic->mask(0);

	/* As IRQ0 is to be enabled in the 8259A, the virtual wire has to be disabled in the local APIC. */
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_EXTINT);
	legacy_pic->init(1);

	pin1 = find_isa_irq_pin(0, mp_INT);
	apic1 = find_isa_irq_apic(0, mp_INT);
	pin2 = ioapic_i8259_pin;
	apic2 = ioapic_i8259_apic;

	pr_info("..TIMER: vector=0x%02X apic1=%d pin1=%d apic2=%d pin2=%d\n", cfg ? cfg->vector : 0, apic1, pin1,
		apic2, pin2);

	/* Some firmware leaves the timer off the IO-APIC: use the 8259A's ExtINT pin as the direct one. */
	if (pin1 == -1) {
		/* Not built yet: interrupt remapping, which would make a missing timer pin fatal. */
		pin1 = pin2;
		apic1 = apic2;
		no_pin1 = 1;
	} else if (pin2 == -1) {
		pin2 = pin1;
		apic2 = apic1;
	}

	if (pin1 != -1) {
		/* Ok, does IRQ0 through the IOAPIC work? */
		if (no_pin1) {
			/* The ExtINT pin as IRQ 0: an edge, active-high ISA interrupt. */
			mp_alloc_timer_irq(apic1, pin1);
			irq_data = irq_get_irq_data(0);
			data = irq_data ? (struct mp_chip_data *)irq_data->chip_data : nullptr;
			cfg = irq_data ? irqd_cfg(irq_data) : nullptr;
		} else if (data) {
			/* A level timer line must be unmasked by hand: it starts masked. */
			int idx = find_irq_entry(apic1, pin1, mp_INT);

			if (idx != -1 && irq_trigger(idx))
				unmask_ioapic_irq(irq_get_irq_data(0));
		}
		if (irq_data) {
			irq_domain_deactivate_irq(irq_data);
			irq_domain_activate_irq(irq_data, false);
		}
		if (irq_data && timer_irq_works()) {
			if (disable_timer_pin_1 > 0)
				clear_IO_APIC_pin(0, (unsigned int)pin1);
			goto out;
		}
		/* Not built yet: interrupt remapping, under which this failure would be fatal. */
		local_irq_disable();
		clear_IO_APIC_pin((unsigned int)apic1, (unsigned int)pin1);
		if (!no_pin1)
			pr_err("..MP-BIOS bug: 8254 timer not connected to IO-APIC\n");

		pr_info("...trying to set up timer (IRQ0) through the 8259A ...\n");
		pr_info("..... (found apic %d pin %d) ...\n", apic2, pin2);
		/* Legacy devices should be connected to IO APIC #0. */
		if (data && irq_data) {
			replace_pin_at_irq_node(data, node, apic1, pin1, apic2, pin2);
			irq_domain_deactivate_irq(irq_data);
			irq_domain_activate_irq(irq_data, false);
			legacy_pic->unmask(0);
			if (timer_irq_works()) {
				pr_info("....... works.\n");
				goto out;
			}
		}
		/* Cleanup, just in case ... */
		local_irq_disable();
		legacy_pic->mask(0);
		clear_IO_APIC_pin((unsigned int)apic2, (unsigned int)pin2);
		pr_info("....... failed.\n");
	}

	pr_info("...trying to set up timer as Virtual Wire IRQ...\n");

	lapic_register_intr(0);
	if (cfg)
		apic_write(APIC_LVT0, APIC_DM_FIXED | cfg->vector); /* Fixed mode */
	legacy_pic->unmask(0);

	if (timer_irq_works()) {
		pr_info("..... works.\n");
		goto out;
	}
	local_irq_disable();
	legacy_pic->mask(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_FIXED | (cfg ? cfg->vector : 0));
	pr_info("..... failed.\n");

	pr_info("...trying to set up timer as ExtINT IRQ...\n");

	legacy_pic->init(0);
	legacy_pic->make_irq(0);
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	legacy_pic->unmask(0);

	unlock_ExtINT_logic();

	if (timer_irq_works()) {
		pr_info("..... works.\n");
		goto out;
	}
	local_irq_disable();
	pr_info("..... failed :\n");
	if (x2apic_enabled())
		pr_info("Perhaps problem with the pre-enabled x2apic mode\n"
			"Try booting with x2apic and interrupt-remapping disabled in the bios.\n");
	panic("IO-APIC + timer doesn't work!  Boot with apic=debug and send a report.  Then try booting with the "
	      "'noapic' option.\n");
out:
	local_irq_restore(flags);
}

extern "C" void __init setup_IO_APIC(void)
{
	int ioapic;
	unsigned int irq;

	if (ioapic_is_disabled || !nr_ioapics)
		return;

	io_apic_irqs = nr_legacy_irqs() ? ~(1UL << PIC_CASCADE_IR) : ~0UL;

	apic_pr_verbose("ENABLING IO-APIC IRQs\n");
	for_each_ioapic(ioapic)
		BUG_ON(mp_irqdomain_create(ioapic));

	x86_init.mpparse.setup_ioapic_ids();
	sync_Arb_IDs();
	setup_IO_APIC_irqs();

	/* Legacy IRQs that no pin claimed stay with the PIC; other active IRQs get the no-op chip. */
	for_each_active_irq(irq) {
		struct irq_data *idata = irq_get_irq_data(irq);
		struct irq_cfg *c;

		/* Every interrupt beyond the legacy ones goes through an IO-APIC. */
		bool ioapic_irq = irq >= (unsigned int)nr_legacy_irqs() || (io_apic_irqs & (1UL << irq));

		if (!ioapic_irq || !idata)
			continue;
		c = irqd_cfg(idata);
		if (c && c->vector)
			continue;
		if (irq < (unsigned int)nr_legacy_irqs())
			legacy_pic->make_irq(irq);
		else
			irq_set_chip(irq, &no_irq_chip);
	}

	if (nr_legacy_irqs())
		check_timer();

	ioapic_initialized = true;
}

extern "C" unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	if (ioapic_dynirq_base)
		return ioapic_dynirq_base;
	return gsi_top ? gsi_top : from;
}

extern "C" void ioapic_zap_locks(void)
{
	raw_spin_lock_init(&ioapic_lock);
}

/* ---- Debug dump ---------------------------------------------------------------------------- */

static void io_apic_print_entries(int apic, int nr_entries)
{
	char buf[256];

	printk(KERN_DEBUG "IOAPIC %d:\n", apic);
	for (int i = 0; i <= nr_entries; i++) {
		struct IO_APIC_route_entry entry = ioapic_read_entry(apic, i);

		snprintf(buf, sizeof(buf), " pin%02x, %s, %s, %s, V(%02X), IRR(%1d), S(%1d)", i,
			 entry.masked ? "disabled" : "enabled ", entry.is_level ? "level" : "edge ",
			 entry.active_low ? "low " : "high", (unsigned int)entry.vector, (int)entry.irr,
			 (int)entry.delivery_status);
		if (entry.ir_format) {
			printk(KERN_DEBUG "%s, remapped, I(%04X),  Z(%X)\n", buf,
			       (unsigned int)((entry.ir_index_15 << 15) | entry.ir_index_0_14),
			       (unsigned int)entry.ir_zero);
		} else {
			printk(KERN_DEBUG "%s, %s, D(%02X%02X), M(%1d)\n", buf,
			       entry.dest_mode_logical ? "logical " : "physical", (unsigned int)entry.virt_destid_8_14,
			       (unsigned int)entry.destid_0_7, (int)entry.delivery_mode);
		}
	}
}

static void print_IO_APIC(int ioapic_idx)
{
	union IO_APIC_reg_00 reg_00;
	union IO_APIC_reg_01 reg_01;
	union IO_APIC_reg_02 reg_02;
	union IO_APIC_reg_03 reg_03;

	{
		raw_spin_irqsave_guard g(&ioapic_lock);
		reg_00.raw = io_apic_read((unsigned int)ioapic_idx, 0);
		reg_01.raw = io_apic_read((unsigned int)ioapic_idx, 1);
		reg_02.raw = reg_01.bits.version >= 0x10 ? io_apic_read((unsigned int)ioapic_idx, 2) : 0;
		reg_03.raw = reg_01.bits.version >= 0x20 ? io_apic_read((unsigned int)ioapic_idx, 3) : 0;
	}

	printk(KERN_DEBUG "IO APIC #%d......\n", mpc_ioapic_id(ioapic_idx));
	printk(KERN_DEBUG ".... register #00: %08X\n", reg_00.raw);
	printk(KERN_DEBUG ".......    : physical APIC id: %02X\n", (unsigned int)reg_00.bits.ID);
	printk(KERN_DEBUG ".......    : Delivery Type: %X\n", (unsigned int)reg_00.bits.delivery_type);
	printk(KERN_DEBUG ".......    : LTS          : %X\n", (unsigned int)reg_00.bits.LTS);
	printk(KERN_DEBUG ".... register #01: %08X\n", reg_01.raw);
	printk(KERN_DEBUG ".......     : max redirection entries: %02X\n", (unsigned int)reg_01.bits.entries);
	printk(KERN_DEBUG ".......     : PRQ implemented: %X\n", (unsigned int)reg_01.bits.PRQ);
	printk(KERN_DEBUG ".......     : IO APIC version: %02X\n", (unsigned int)reg_01.bits.version);

	/* Some chips answer register 2 and 3 with register 1's value: show them only when they differ. */
	if (reg_01.bits.version >= 0x10 && reg_02.raw != reg_01.raw) {
		printk(KERN_DEBUG ".... register #02: %08X\n", reg_02.raw);
		printk(KERN_DEBUG ".......     : arbitration: %02X\n", (unsigned int)reg_02.bits.arbitration);
	}
	if (reg_01.bits.version >= 0x20 && reg_03.raw != reg_02.raw && reg_03.raw != reg_01.raw) {
		printk(KERN_DEBUG ".... register #03: %08X\n", reg_03.raw);
		printk(KERN_DEBUG ".......     : Boot DT    : %X\n", (unsigned int)reg_03.bits.boot_DT);
	}

	printk(KERN_DEBUG ".... IRQ redirection table:\n");
	io_apic_print_entries(ioapic_idx, (int)reg_01.bits.entries);
}

extern "C" void print_IO_APICs(void)
{
	unsigned int irq;
	int ioapic_idx;

	printk(KERN_DEBUG "number of MP IRQ sources: %d.\n", mp_irq_entries);
	for_each_ioapic(ioapic_idx)
		printk(KERN_DEBUG "number of IO-APIC #%d registers: %d.\n", mpc_ioapic_id(ioapic_idx),
		       ioapics[ioapic_idx].nr_registers);

	pr_info("testing the IO APIC.......................\n");
	for_each_ioapic(ioapic_idx)
		print_IO_APIC(ioapic_idx);

	printk(KERN_DEBUG "IRQ to pin mappings:\n");
	for_each_active_irq(irq) {
		struct irq_data *idata = irq_get_irq_data(irq);
		struct irq_chip *chip = idata ? idata->chip : nullptr;
		struct irq_pin_list *entry;
		struct mp_chip_data *data;

		if (chip != &ioapic_chip && chip != &ioapic_ir_chip)
			continue;
		data = (struct mp_chip_data *)idata->chip_data;
		if (!data || list_empty(&data->irq_2_pin))
			continue;
		printk(KERN_DEBUG "IRQ%d ", irq);
		for_each_irq_pin(entry, data->irq_2_pin)
			pr_cont("-> %d:%d", entry->apic, entry->pin);
		pr_cont("\n");
	}
	pr_info(".................................... done.\n");
}
