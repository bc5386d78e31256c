/*
 * The legacy 8259A interrupt controller pair (master at 0x20, slave at 0xA0, cascaded on IRQ 2)
 * with its edge/level control register, and the legacy_pic switch that selects it or the "null"
 * controller of machines without one.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/io.h>

#define PIC_MASTER_CMD 0x20
#define PIC_MASTER_IMR 0x21
#define PIC_MASTER_ISR PIC_MASTER_CMD
#define PIC_MASTER_POLL PIC_MASTER_ISR
#define PIC_MASTER_OCW3 PIC_MASTER_ISR
#define PIC_SLAVE_CMD 0xa0
#define PIC_SLAVE_IMR 0xa1
#define PIC_ELCR1 0x4d0
#define PIC_ELCR2 0x4d1

/* Initialisation words. */
#define PIC_ICW1_INIT 0x11		/* edge, cascade, ICW4 follows */
#define PIC_ICW4_8086 0x01
#define PIC_ICW4_8086_AEOI 0x03
#define PIC_CASCADE_IR 2
#define MASTER_ICW4_DEFAULT 0x01
#define SLAVE_ICW4_DEFAULT 0x01
#define PIC_ICW4_AEOI 2
/* Operation command words. */
#define PIC_OCW3_READ_IRR 0x0a
#define PIC_OCW3_READ_ISR 0x0b
#define PIC_SPECIFIC_EOI 0x60

struct irq_chip;

/* Operations of the legacy controller in use. */
struct legacy_pic {
	int nr_legacy_irqs;
	struct irq_chip *chip;
	void (*mask)(unsigned int irq);
	void (*unmask)(unsigned int irq);
	void (*mask_all)(void);
	void (*restore_mask)(void);
	void (*init)(int auto_eoi);
	int (*probe)(void);
	int (*irq_pending)(unsigned int irq);
	void (*make_irq)(unsigned int irq);
};

__BEGIN_C
extern struct legacy_pic *legacy_pic;
extern struct legacy_pic default_legacy_pic;
extern struct legacy_pic null_legacy_pic;
extern struct irq_chip i8259A_chip;

/* The cached masks: bit n set = IRQ n masked (low byte master, high byte slave). */
extern unsigned int cached_irq_mask;
extern int i8259A_auto_eoi;

void mask_8259A_irq(unsigned int irq);
void unmask_8259A_irq(unsigned int irq);
void mask_8259A(void);
void unmask_8259A(void);
void init_8259A(int auto_eoi);
int probe_8259A(void);
int i8259A_irq_pending(unsigned int irq);
void make_8259A_irq(unsigned int irq);

void legacy_pic_noop(void);
void legacy_pic_uint_noop(unsigned int unused);
void legacy_pic_int_noop(int unused);
int legacy_pic_irq_pending_noop(unsigned int irq);
int legacy_pic_probe(void);

/* Firmware says the pair is PC/AT compatible: the probe may trust it. */
void legacy_pic_pcat_compat(void);

/* Edge/level control register. */
void elcr_set_level_irq(unsigned int irq);
u16 elcr_read(void);
void elcr_write(u16 value);

int i8259A_suspend(void);
void i8259A_resume(void);
void i8259A_shutdown(void);
__END_C

#define cached_master_mask (cached_irq_mask & 0xff)
#define cached_slave_mask ((cached_irq_mask >> 8) & 0xff)

static inline unsigned char inb_pic(unsigned int port)
{
	return inb(port);
}

static inline void outb_pic(unsigned char value, unsigned int port)
{
	outb(value, port);
}

/* The number of legacy interrupts of the controller in use (0 with the null controller). */
static inline int nr_legacy_irqs(void)
{
	return legacy_pic->nr_legacy_irqs;
}
