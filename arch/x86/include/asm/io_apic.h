/*
 * IO-APICs: registration from the firmware tables, the redirection-entry layout, the interrupt
 * source table, the IO-APIC interrupt domain stacked on the vector domain, and the boot-time
 * set-up with the timer check.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/mpspec.h>

struct irq_domain;
struct irq_domain_ops;
struct irq_data;
struct irq_alloc_info;
struct device_node;

/* The register window: index at 0x00, data at 0x10, EOI at 0x40 (version 0x20 and later). */
#define IO_APIC_REG_INDEX 0x00
#define IO_APIC_REG_DATA 0x10
#define IO_APIC_REG_EOI 0x40
#define IO_APIC_SLOT_SIZE 1024
#define IO_APIC_REDIR_TABLE(pin) (0x10 + 2 * (pin))

/* Register 0: ID. */
union IO_APIC_reg_00 {
	u32 raw;
	struct {
		u32 __reserved_2 : 14, LTS : 1, delivery_type : 1, __reserved_1 : 8, ID : 8;
	} __attribute__((packed)) bits;
};
/* Register 1: version and highest redirection entry. */
union IO_APIC_reg_01 {
	u32 raw;
	struct {
		u32 version : 8, __reserved_2 : 7, PRQ : 1, entries : 8, __reserved_1 : 8;
	} __attribute__((packed)) bits;
};
/* Register 2: arbitration ID. */
union IO_APIC_reg_02 {
	u32 raw;
	struct {
		u32 __reserved_2 : 24, arbitration : 4, __reserved_1 : 4;
	} __attribute__((packed)) bits;
};
/* Register 3: boot delivery type. */
union IO_APIC_reg_03 {
	u32 raw;
	struct {
		u32 boot_DT : 1, __reserved_1 : 31;
	} __attribute__((packed)) bits;
};

/* One redirection entry, in its normal and its remapped format. */
struct IO_APIC_route_entry {
	union {
		struct {
			u64 vector : 8, delivery_mode : 3, dest_mode_logical : 1, delivery_status : 1,
				active_low : 1, irr : 1, is_level : 1, masked : 1, reserved_0 : 15,
				reserved_1 : 17, virt_destid_8_14 : 7, destid_0_7 : 8;
		};
		struct {
			u64 ir_shared_0 : 8, ir_zero : 3, ir_index_15 : 1, ir_shared_1 : 5,
				ir_reserved_0 : 31, ir_format : 1, ir_index_0_14 : 15;
		};
		struct {
			u64 w1 : 32, w2 : 32;
		};
	};
} __attribute__((packed));
static_assert(sizeof(struct IO_APIC_route_entry) == 8, "a redirection entry is two words");

#define IOAPIC_MASKED 1
#define IOAPIC_EDGE 0
#define IOAPIC_LEVEL 1
#define IOAPIC_POL_HIGH 0
#define IOAPIC_POL_LOW 1

enum ioapic_domain_type {
	IOAPIC_DOMAIN_INVALID = 0,
	IOAPIC_DOMAIN_LEGACY = 1,
	IOAPIC_DOMAIN_STRICT = 2,
	IOAPIC_DOMAIN_DYNAMIC = 3,
};

struct ioapic_domain_cfg {
	enum ioapic_domain_type type;
	const struct irq_domain_ops *ops;
	struct device_node *dev;
};

/* Flags of mp_map_gsi_to_irq. */
#define IOAPIC_MAP_ALLOC 0x1
#define IOAPIC_MAP_CHECK 0x2

__BEGIN_C
extern int nr_ioapics;
extern int noioapicquirk;
extern int noioapicreroute;
extern bool ioapic_is_disabled;
extern int timer_through_8259;
extern int no_timer_check;
extern int disable_timer_pin_1;
extern unsigned long io_apic_irqs;
extern int mp_irq_entries;
extern struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
extern const struct irq_domain_ops mp_ioapic_irqdomain_ops;

/* Registration and lookup. */
int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg);
int mp_unregister_ioapic(u32 gsi_base);
bool mp_ioapic_registered(u32 gsi_base);
void mp_save_irq(struct mpc_intsrc *m);
void disable_ioapic_support(void);
int mp_find_ioapic(u32 gsi);
int mp_find_ioapic_pin(int ioapic, u32 gsi);
int mpc_ioapic_id(int ioapic_idx);
unsigned int mpc_ioapic_addr(int ioapic_idx);
u32 gsi_top_get(void);

/* Mapping GSIs and pins to interrupts. */
int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct irq_alloc_info *info);
void mp_unmap_irq(int irq);
int IO_APIC_get_PCI_irq_vector(int bus, int devfn, int pin);
int acpi_get_override_irq(u32 gsi, int *trigger, int *polarity);
void ioapic_set_alloc_attr(struct irq_alloc_info *info, int node, int trigger, int polarity);

/* The IO-APIC domain's operations. */
int mp_irqdomain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg);
void mp_irqdomain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
int mp_irqdomain_activate(struct irq_domain *domain, struct irq_data *irq_data, bool reserve);
void mp_irqdomain_deactivate(struct irq_domain *domain, struct irq_data *irq_data);
int mp_irqdomain_ioapic_idx(struct irq_domain *domain);

/* Save and restore of all entries (suspend, interrupt remapping). */
int save_ioapic_entries(void);
void mask_ioapic_entries(void);
int restore_ioapic_entries(void);
void ioapic_resume(void);

/* Boot. */
int arch_probe_nr_irqs(void);
int arch_early_ioapic_init(void);
void io_apic_init_mappings(void);
int ioapic_insert_resources(void);
void enable_IO_APIC(void);
void setup_IO_APIC(void);
void clear_IO_APIC(void);
void clear_IO_APIC_pin(unsigned int apic, unsigned int pin);
unsigned int arch_dynirq_lower_bound(unsigned int from);
void ioapic_zap_locks(void);
void print_IO_APICs(void);
u32 native_io_apic_read(unsigned int apic, unsigned int reg);

__END_C

