// The legacy 8259A interrupt controller pair and its edge/level control register, behind the
// legacy_pic switch, with the "null" controller of machines that have none.
#include <zorvo/atomic.h>
#include <zorvo/init.h>
#include <zorvo/interrupt.h>
#include <zorvo/irq.h>
#include <zorvo/kernel.h>
#include <zorvo/printk.h>
#include <zorvo/spinlock.h>
#include <zorvo/guard.h>
#include <zorvo/delay.h>
#include <asm/i8259.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>

/* Every register access and every change of the cached masks is made under this lock. */
static DEFINE_RAW_SPINLOCK(i8259A_lock);

/* Bit n set: IRQ n masked. Protected by i8259A_lock. */
unsigned int cached_irq_mask = 0xffff;
/* Set when the pair runs in auto-EOI mode (and by resume, to re-run the same set-up). */
int i8259A_auto_eoi;
/* IRQs whose spurious arrival was already reported. Protected by i8259A_lock. */
static unsigned int spurious_irq_mask;
/* The firmware declared a PC/AT-compatible pair: the probe need not touch the ports. */
static bool pcat_compat;
/* ELCR bytes saved by suspend. */
static u8 irq_trigger[2];

/* Interrupts the 8259A saw while masked and not in service. */
static atomic_t i8259A_spurious_count;

static void disable_8259A_irq(struct irq_data *data);
static void enable_8259A_irq(struct irq_data *data);
static void mask_and_ack_8259A(struct irq_data *data);

static constexpr struct irq_chip make_i8259A_chip(void)
{
	struct irq_chip chip{};
	chip.name = "XT-PIC";
	chip.irq_disable = disable_8259A_irq;
	chip.irq_mask = disable_8259A_irq;
	chip.irq_mask_ack = mask_and_ack_8259A;
	chip.irq_unmask = enable_8259A_irq;
	return chip;
}

constinit struct irq_chip i8259A_chip = make_i8259A_chip();

/* Writes the mask byte that holds irq's bit. */
static void write_mask_of(unsigned int irq)
{
	if (irq & 8)
		outb(cached_slave_mask, PIC_SLAVE_IMR);
	else
		outb(cached_master_mask, PIC_MASTER_IMR);
}

static void __mask_8259A_irq(unsigned int irq)
{
	raw_spin_irqsave_guard g(&i8259A_lock);
	cached_irq_mask |= 1u << irq;
	write_mask_of(irq);
}

static void __unmask_8259A_irq(unsigned int irq)
{
	raw_spin_irqsave_guard g(&i8259A_lock);
	cached_irq_mask &= ~(1u << irq);
	write_mask_of(irq);
}

extern "C" void mask_8259A_irq(unsigned int irq)
{
	__mask_8259A_irq(irq);
}

extern "C" void unmask_8259A_irq(unsigned int irq)
{
	__unmask_8259A_irq(irq);
}

static void disable_8259A_irq(struct irq_data *data)
{
	__mask_8259A_irq(data->irq);
}

static void enable_8259A_irq(struct irq_data *data)
{
	__unmask_8259A_irq(data->irq);
}

extern "C" int i8259A_irq_pending(unsigned int irq)
{
	unsigned int mask = 1u << irq;
	raw_spin_irqsave_guard g(&i8259A_lock);
	/* After initialisation the command ports read the request register. */
	if (irq < 8)
		return (inb(PIC_MASTER_CMD) & mask) != 0;
	return (inb(PIC_SLAVE_CMD) & (mask >> 8)) != 0;
}

extern "C" void make_8259A_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
	io_apic_irqs &= ~(1UL << irq);
	irq_set_chip_and_handler(irq, &i8259A_chip, handle_level_irq);
	irq_set_status_flags(irq, IRQ_LEVEL);
	enable_irq(irq);
	lapic_assign_legacy_vector(irq, true);
}

/* Whether irq is in service; the lock is held. */
static bool i8259A_irq_real(unsigned int irq)
{
	unsigned int mask = 1u << irq;

	if (irq < 8) {
		outb(PIC_OCW3_READ_ISR, PIC_MASTER_CMD);
		bool value = inb(PIC_MASTER_CMD) & mask;
		outb(PIC_OCW3_READ_IRR, PIC_MASTER_CMD);
		return value;
	}
	outb(PIC_OCW3_READ_ISR, PIC_SLAVE_CMD);
	bool value = inb(PIC_SLAVE_CMD) & (mask >> 8);
	outb(PIC_OCW3_READ_IRR, PIC_SLAVE_CMD);
	return value;
}

/* Specific EOI: the slave's line first, then the cascade on the master. */
static void ack_8259A_locked(unsigned int irq)
{
	if (irq & 8) {
		outb(PIC_SPECIFIC_EOI + (irq & 7), PIC_SLAVE_CMD);
		outb(PIC_SPECIFIC_EOI + PIC_CASCADE_IR, PIC_MASTER_CMD);
	} else {
		outb(PIC_SPECIFIC_EOI + irq, PIC_MASTER_CMD);
	}
}

/*
 * Masks and acknowledges irq. An interrupt that arrives while already masked is real only if it
 * is in service; otherwise it is spurious (a line that dropped before the CPU took it), reported
 * once per line, counted every time, and still acknowledged so the controller is not stuck.
 */
static void mask_and_ack_8259A(struct irq_data *data)
{
	unsigned int irq = data->irq;
	unsigned int mask = 1u << irq;
	raw_spin_irqsave_guard g(&i8259A_lock);

	if ((cached_irq_mask & mask) && !i8259A_irq_real(irq)) {
		if (!(spurious_irq_mask & mask)) {
			_printk_deferred(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", irq);
			spurious_irq_mask |= mask;
		}
		atomic_inc(&i8259A_spurious_count);
		// Not built yet: the x86 interrupt error count (irq_err_count) this also belongs in.
	}
	cached_irq_mask |= mask;
	/* Dummy read first: the controller needs time between accesses. */
	if (irq & 8) {
		inb(PIC_SLAVE_IMR);
		outb(cached_slave_mask, PIC_SLAVE_IMR);
	} else {
		inb(PIC_MASTER_IMR);
		outb(cached_master_mask, PIC_MASTER_IMR);
	}
	ack_8259A_locked(irq);
}

extern "C" void mask_8259A(void)
{
	raw_spin_irqsave_guard g(&i8259A_lock);
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
}

extern "C" void unmask_8259A(void)
{
	raw_spin_irqsave_guard g(&i8259A_lock);
	outb(cached_master_mask, PIC_MASTER_IMR);
	outb(cached_slave_mask, PIC_SLAVE_IMR);
}

/* Each initialisation word needs a short pause before the next. */
static void icw(u8 value, u16 port)
{
	outb(value, port);
	udelay(2);
}

extern "C" void init_8259A(int auto_eoi)
{
	raw_spin_irqsave_guard g(&i8259A_lock);

	i8259A_auto_eoi = auto_eoi;
	outb(0xff, PIC_MASTER_IMR);
	icw(PIC_ICW1_INIT, PIC_MASTER_CMD);
	icw(ISA_IRQ_VECTOR(0), PIC_MASTER_IMR);
	icw(1u << PIC_CASCADE_IR, PIC_MASTER_IMR);
	icw(auto_eoi ? PIC_ICW4_8086_AEOI : PIC_ICW4_8086, PIC_MASTER_IMR);
	icw(PIC_ICW1_INIT, PIC_SLAVE_CMD);
	icw(ISA_IRQ_VECTOR(8), PIC_SLAVE_IMR);
	icw(PIC_CASCADE_IR, PIC_SLAVE_IMR);
	icw(SLAVE_ICW4_DEFAULT, PIC_SLAVE_IMR);

	/* In auto-EOI mode there is nothing to acknowledge: masking is all. */
	i8259A_chip.irq_mask_ack = auto_eoi ? disable_8259A_irq : mask_and_ack_8259A;
	udelay(100);
	outb(cached_master_mask, PIC_MASTER_IMR);
	outb(cached_slave_mask, PIC_SLAVE_IMR);
}

extern "C" void legacy_pic_pcat_compat(void)
{
	pcat_compat = true;
}

extern "C" int probe_8259A(void)
{
	if (pcat_compat)
		return nr_legacy_irqs();

	unsigned char probe_val = (unsigned char)~(1u << PIC_CASCADE_IR);
	unsigned char new_val;
	{
		raw_spin_irqsave_guard g(&i8259A_lock);
		outb(0xff, PIC_SLAVE_IMR);
		outb(probe_val, PIC_MASTER_IMR);
		new_val = inb(PIC_MASTER_IMR);
	}
	if (new_val != probe_val) {
		pr_info("Using NULL legacy PIC\n");
		legacy_pic = &null_legacy_pic;
	}
	return nr_legacy_irqs();
}

/* Edge/level control register: bit n set, IRQ n level-triggered. */

extern "C" u16 elcr_read(void)
{
	return (u16)(inb(PIC_ELCR1) | (inb(PIC_ELCR2) << 8));
}

extern "C" void elcr_write(u16 value)
{
	outb((u8)value, PIC_ELCR1);
	outb((u8)(value >> 8), PIC_ELCR2);
}

extern "C" void elcr_set_level_irq(unsigned int irq)
{
	if (irq >= 16)
		return;
	u16 elcr = elcr_read();
	if (elcr & (1u << irq))
		return;
	elcr_write((u16)(elcr | (1u << irq)));
}

/* IRQ 0, 1, 2, 8 and 13 are always edge: their ELCR bits are not kept. */
extern "C" int i8259A_suspend(void)
{
	irq_trigger[0] = inb(PIC_ELCR1) & 0xf8;
	irq_trigger[1] = inb(PIC_ELCR2) & 0xde;
	return 0;
}

extern "C" void i8259A_resume(void)
{
	init_8259A(i8259A_auto_eoi);
	outb(irq_trigger[0], PIC_ELCR1);
	outb(irq_trigger[1], PIC_ELCR2);
}

extern "C" void i8259A_shutdown(void)
{
	/* Masked, the pair cannot raise anything while the machine stops or starts another kernel. */
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
}

/* The null controller. */

extern "C" void legacy_pic_noop(void) {}
extern "C" void legacy_pic_uint_noop(unsigned int) {}
extern "C" void legacy_pic_int_noop(int) {}
extern "C" int legacy_pic_irq_pending_noop(unsigned int) { return 0; }
extern "C" int legacy_pic_probe(void) { return 0; }

struct legacy_pic null_legacy_pic = {
	.nr_legacy_irqs = 0,
	/* Never written through: callers only hand it on to the descriptor code as const. */
	.chip = const_cast<struct irq_chip *>(&dummy_irq_chip),
	.mask = legacy_pic_uint_noop,
	.unmask = legacy_pic_uint_noop,
	.mask_all = legacy_pic_noop,
	.restore_mask = legacy_pic_noop,
	.init = legacy_pic_int_noop,
	.probe = legacy_pic_probe,
	.irq_pending = legacy_pic_irq_pending_noop,
	.make_irq = legacy_pic_uint_noop,
};

struct legacy_pic default_legacy_pic = {
	.nr_legacy_irqs = NR_IRQS_LEGACY,
	.chip = &i8259A_chip,
	.mask = mask_8259A_irq,
	.unmask = unmask_8259A_irq,
	.mask_all = mask_8259A,
	.restore_mask = unmask_8259A,
	.init = init_8259A,
	.probe = probe_8259A,
	.irq_pending = i8259A_irq_pending,
	.make_irq = make_8259A_irq,
};

struct legacy_pic *legacy_pic = &default_legacy_pic;
