/*
 * ACPI firmware tables as the boot code reads them: the root pointer, the table header, the
 * interrupt-controller (MADT), fixed-hardware (FADT), HPET and BOOT tables, and the walker that
 * hands the variable-length entries of a table to per-type handlers. Layouts are the firmware's,
 * byte-packed, and checked below.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define ACPI_NAMESEG_SIZE 4
#define ACPI_OEM_ID_SIZE 6
#define ACPI_OEM_TABLE_ID_SIZE 8

#define ACPI_SIG_RSDP "RSD PTR "
#define ACPI_SIG_RSDT "RSDT"
#define ACPI_SIG_XSDT "XSDT"
#define ACPI_SIG_MADT "APIC"
#define ACPI_SIG_FADT "FACP"
#define ACPI_SIG_HPET "HPET"
#define ACPI_SIG_BOOT "BOOT"
#define ACPI_SIG_SPCR "SPCR"

/* The root pointer; revision 0 has only the first 20 bytes. */
struct acpi_table_rsdp {
	char signature[8];
	u8 checksum;
	char oem_id[ACPI_OEM_ID_SIZE];
	u8 revision;
	u32 rsdt_physical_address;
	u32 length;
	u64 xsdt_physical_address;
	u8 extended_checksum;
	u8 reserved[3];
} __packed;
#define ACPI_RSDP_CHECKSUM_LENGTH 20
#define ACPI_RSDP_XCHECKSUM_LENGTH 36

/* The header every system description table starts with. */
struct acpi_table_header {
	char signature[ACPI_NAMESEG_SIZE];
	u32 length;
	u8 revision;
	u8 checksum;
	char oem_id[ACPI_OEM_ID_SIZE];
	char oem_table_id[ACPI_OEM_TABLE_ID_SIZE];
	u32 oem_revision;
	char asl_compiler_id[ACPI_NAMESEG_SIZE];
	u32 asl_compiler_revision;
} __packed;

/* Generic address structure: where a register lives. */
struct acpi_generic_address {
	u8 space_id;
	u8 bit_width;
	u8 bit_offset;
	u8 access_width;
	u64 address;
} __packed;
#define ACPI_ADR_SPACE_SYSTEM_MEMORY 0
#define ACPI_ADR_SPACE_SYSTEM_IO 1

/* Entry header of the common subtable layout (MADT and most others). */
struct acpi_subtable_header {
	u8 type;
	u8 length;
} __packed;

/* The entry headers of the other layouts the walker knows. */
struct acpi_hmat_structure {
	u16 type;
	u16 reserved;
	u32 length;
} __packed;
struct acpi_prmt_module_header {
	u16 revision;
	u16 length;
} __packed;
struct acpi_cedt_header {
	u8 type;
	u8 reserved;
	u16 length;
} __packed;
struct acpi_cdat_header {
	u8 type;
	u8 reserved;
	u16 length;
} __packed;
/* The CDAT table's own header (a device table, not an ACPI one). */
struct acpi_table_cdat {
	u32 length;
	u8 revision;
	u8 checksum;
	u8 reserved[6];
	u32 sequence;
} __packed;

/* MADT: the interrupt controllers. */
struct acpi_table_madt {
	struct acpi_table_header header;
	u32 address;	/* 32-bit local APIC address */
	u32 flags;
} __packed;
#define ACPI_MADT_PCAT_COMPAT 1

enum acpi_madt_type {
	ACPI_MADT_TYPE_LOCAL_APIC = 0,
	ACPI_MADT_TYPE_IO_APIC = 1,
	ACPI_MADT_TYPE_INTERRUPT_OVERRIDE = 2,
	ACPI_MADT_TYPE_NMI_SOURCE = 3,
	ACPI_MADT_TYPE_LOCAL_APIC_NMI = 4,
	ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE = 5,
	ACPI_MADT_TYPE_IO_SAPIC = 6,
	ACPI_MADT_TYPE_LOCAL_SAPIC = 7,
	ACPI_MADT_TYPE_INTERRUPT_SOURCE = 8,
	ACPI_MADT_TYPE_LOCAL_X2APIC = 9,
	ACPI_MADT_TYPE_LOCAL_X2APIC_NMI = 10,
	ACPI_MADT_TYPE_MULTIPROC_WAKEUP = 16,
};

/* Processor entry flags. */
#define ACPI_MADT_ENABLED 1
#define ACPI_MADT_ONLINE_CAPABLE 2
/* Interrupt flags: polarity in bits 0-1, trigger in bits 2-3 (MPS encoding). */
#define ACPI_MADT_POLARITY_MASK 3
#define ACPI_MADT_TRIGGER_MASK (3 << 2)
#define ACPI_MADT_POLARITY_CONFORMS 0
#define ACPI_MADT_POLARITY_ACTIVE_HIGH 1
#define ACPI_MADT_POLARITY_ACTIVE_LOW 3
#define ACPI_MADT_TRIGGER_CONFORMS 0
#define ACPI_MADT_TRIGGER_EDGE 1
#define ACPI_MADT_TRIGGER_LEVEL 3

struct acpi_madt_local_apic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u32 lapic_flags;
} __packed;

struct acpi_madt_io_apic {
	struct acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 address;
	u32 global_irq_base;
} __packed;

struct acpi_madt_interrupt_override {
	struct acpi_subtable_header header;
	u8 bus;
	u8 source_irq;
	u32 global_irq;
	u16 inti_flags;
} __packed;

struct acpi_madt_nmi_source {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 global_irq;
} __packed;

struct acpi_madt_local_apic_nmi {
	struct acpi_subtable_header header;
	u8 processor_id;
	u16 inti_flags;
	u8 lint;
} __packed;

struct acpi_madt_local_apic_override {
	struct acpi_subtable_header header;
	u16 reserved;
	u64 address;
} __packed;

struct acpi_madt_local_sapic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u8 eid;
	u8 reserved[3];
	u32 lapic_flags;
	u32 uid;
	char uid_string[];
} __packed;

struct acpi_madt_local_x2apic {
	struct acpi_subtable_header header;
	u16 reserved;
	u32 local_apic_id;
	u32 lapic_flags;
	u32 uid;
} __packed;

struct acpi_madt_local_x2apic_nmi {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 uid;
	u8 lint;
	u8 reserved[3];
} __packed;

struct acpi_madt_multiproc_wakeup {
	struct acpi_subtable_header header;
	u16 version;
	u32 reserved;
	u64 mailbox_address;
	u64 reset_vector;
} __packed;
#define ACPI_MADT_MP_WAKEUP_SIZE_V0 16
#define ACPI_MADT_MP_WAKEUP_SIZE_V1 24

/* FADT: fixed hardware. Older revisions are shorter; readers copy what the table has. */
struct acpi_table_fadt {
	struct acpi_table_header header;
	u32 facs;
	u32 dsdt;
	u8 model;
	u8 preferred_profile;
	u16 sci_interrupt;
	u32 smi_command;
	u8 acpi_enable;
	u8 acpi_disable;
	u8 s4_bios_request;
	u8 pstate_control;
	u32 pm1a_event_block;
	u32 pm1b_event_block;
	u32 pm1a_control_block;
	u32 pm1b_control_block;
	u32 pm2_control_block;
	u32 pm_timer_block;
	u32 gpe0_block;
	u32 gpe1_block;
	u8 pm1_event_length;
	u8 pm1_control_length;
	u8 pm2_control_length;
	u8 pm_timer_length;
	u8 gpe0_block_length;
	u8 gpe1_block_length;
	u8 gpe1_base;
	u8 cst_control;
	u16 c2_latency;
	u16 c3_latency;
	u16 flush_size;
	u16 flush_stride;
	u8 duty_offset;
	u8 duty_width;
	u8 day_alarm;
	u8 month_alarm;
	u8 century;
	u16 boot_flags;
	u8 reserved;
	u32 flags;
	struct acpi_generic_address reset_register;
	u8 reset_value;
	u16 arm_boot_flags;
	u8 minor_revision;
	u64 Xfacs;
	u64 Xdsdt;
	struct acpi_generic_address xpm1a_event_block;
	struct acpi_generic_address xpm1b_event_block;
	struct acpi_generic_address xpm1a_control_block;
	struct acpi_generic_address xpm1b_control_block;
	struct acpi_generic_address xpm2_control_block;
	struct acpi_generic_address xpm_timer_block;
	struct acpi_generic_address xgpe0_block;
	struct acpi_generic_address xgpe1_block;
	struct acpi_generic_address sleep_control;
	struct acpi_generic_address sleep_status;
	u64 hypervisor_id;
} __packed;
/* IA-PC boot flags. */
#define ACPI_FADT_LEGACY_DEVICES (1 << 0)
#define ACPI_FADT_8042 (1 << 1)
#define ACPI_FADT_NO_VGA (1 << 2)
#define ACPI_FADT_NO_MSI (1 << 3)
#define ACPI_FADT_NO_ASPM (1 << 4)
#define ACPI_FADT_NO_CMOS_RTC (1 << 5)
/* Feature flags. */
#define ACPI_FADT_HW_REDUCED (1u << 20)
/* The length of a revision-1 FADT: everything up to the feature flags. */
#define ACPI_FADT_V1_SIZE 116

/* HPET description. */
struct acpi_table_hpet {
	struct acpi_table_header header;
	u32 id;
	struct acpi_generic_address address;
	u8 sequence;
	u16 minimum_tick;
	u8 flags;
} __packed;

/* Simple boot flag table. */
struct acpi_table_boot {
	struct acpi_table_header header;
	u8 cmos_index;
	u8 reserved[3];
} __packed;

static_assert(sizeof(struct acpi_table_rsdp) == 36);
static_assert(__builtin_offsetof(struct acpi_table_rsdp, rsdt_physical_address) == 16);
static_assert(__builtin_offsetof(struct acpi_table_rsdp, xsdt_physical_address) == 24);
static_assert(sizeof(struct acpi_table_header) == 36);
static_assert(sizeof(struct acpi_generic_address) == 12);
static_assert(sizeof(struct acpi_hmat_structure) == 8);
static_assert(sizeof(struct acpi_table_cdat) == 16);
static_assert(sizeof(struct acpi_table_madt) == 44);
static_assert(sizeof(struct acpi_madt_local_apic) == 8);
static_assert(sizeof(struct acpi_madt_io_apic) == 12);
static_assert(sizeof(struct acpi_madt_interrupt_override) == 10);
static_assert(sizeof(struct acpi_madt_nmi_source) == 8);
static_assert(sizeof(struct acpi_madt_local_apic_nmi) == 6);
static_assert(sizeof(struct acpi_madt_local_apic_override) == 12);
static_assert(sizeof(struct acpi_madt_local_sapic) == 16);
static_assert(sizeof(struct acpi_madt_local_x2apic) == 16);
static_assert(sizeof(struct acpi_madt_local_x2apic_nmi) == 12);
static_assert(sizeof(struct acpi_madt_multiproc_wakeup) == 24);
static_assert(__builtin_offsetof(struct acpi_table_fadt, sci_interrupt) == 46);
static_assert(__builtin_offsetof(struct acpi_table_fadt, pm_timer_block) == 76);
static_assert(__builtin_offsetof(struct acpi_table_fadt, boot_flags) == 109);
static_assert(__builtin_offsetof(struct acpi_table_fadt, flags) == 112);
static_assert(__builtin_offsetof(struct acpi_table_fadt, minor_revision) == 131);
static_assert(__builtin_offsetof(struct acpi_table_fadt, xpm_timer_block) == 208);
static_assert(sizeof(struct acpi_table_fadt) == 276);
static_assert(sizeof(struct acpi_table_hpet) == 56);
static_assert(sizeof(struct acpi_table_boot) == 40);

/* One handler of the entry walker: entries of type id go to handler (or handler_arg with arg). */
union acpi_subtable_headers {
	struct acpi_subtable_header common;
	struct acpi_hmat_structure hmat;
	struct acpi_prmt_module_header prmt;
	struct acpi_cedt_header cedt;
	struct acpi_cdat_header cdat;
};

typedef int (*acpi_tbl_entry_handler)(union acpi_subtable_headers *header, const unsigned long end);
typedef int (*acpi_tbl_entry_handler_arg)(union acpi_subtable_headers *header, void *arg,
					  const unsigned long end);
typedef int (*acpi_tbl_table_handler)(struct acpi_table_header *table);

struct acpi_subtable_proc {
	int id;
	acpi_tbl_entry_handler handler;
	acpi_tbl_entry_handler_arg handler_arg;
	void *arg;
	int count;
};

/* An entry pointer is bad when it is null, runs past the table end or is shorter than its type. */
#define BAD_MADT_ENTRY(entry, end)                                                                  \
	(!(entry) || (unsigned long)(entry) + sizeof(*(entry)) > (end) ||                          \
	 ((struct acpi_subtable_header *)(entry))->length < sizeof(*(entry)))

__BEGIN_C
/* Set when ACPI is not used; disabling at any early step is final. */
extern int acpi_disabled;
extern int acpi_pci_disabled;

void acpi_early_init(void);
void acpi_subsystem_init(void);
void arch_post_acpi_subsys_init(void);

/* The entry walker (lib/fw_table.cpp). */
int acpi_parse_entries_array(const char *id, unsigned long table_size,
			     union acpi_subtable_headers *table_header, unsigned long max_length,
			     struct acpi_subtable_proc *proc, int proc_num, unsigned int max_entries);
int cdat_table_parse(int type, acpi_tbl_entry_handler_arg handler_arg, void *arg,
		     struct acpi_table_cdat *table_header, unsigned long length);

/* Table lookup (drivers/acpi/tables.cpp). */
u8 acpi_checksum(const void *buffer, u32 length);
int acpi_locate_initial_tables(void);
void acpi_reserve_initial_tables(void);
void acpi_table_init_complete(void);
int acpi_table_init(void);
int acpi_table_parse(const char *id, acpi_tbl_table_handler handler);
int acpi_table_parse_entries(const char *id, unsigned long table_size, int entry_id,
			     acpi_tbl_entry_handler handler, unsigned int max_entries);
int acpi_table_parse_entries_array(const char *id, unsigned long table_size,
				   struct acpi_subtable_proc *proc, int proc_num,
				   unsigned int max_entries);
int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler,
			  unsigned int max_entries);
/* Root pointer's physical address, 0 when there is none (arch/x86/kernel/acpi/boot.cpp). */
u64 acpi_os_get_root_pointer(void);
/* The root pointer found by searching the BIOS areas, 0 when there is none. */
u64 acpi_find_root_pointer(void);

/* GSI mapping (arch/x86/kernel/acpi/boot.cpp). */
int acpi_gsi_to_irq(u32 gsi, unsigned int *irq);
int acpi_isa_irq_to_gsi(unsigned int isa_irq, u32 *gsi);
struct device;
int acpi_register_gsi(struct device *dev, u32 gsi, int trigger, int polarity);
void acpi_unregister_gsi(u32 gsi);
__END_C

/* Trigger and polarity as the GSI interfaces take them. */
#define ACPI_LEVEL_SENSITIVE 0
#define ACPI_EDGE_SENSITIVE 1
#define ACPI_ACTIVE_HIGH 0
#define ACPI_ACTIVE_LOW 1

/* Not built yet: the ACPI sleep-state save list; NVS ranges are accepted and forgotten. */
static inline int acpi_nvs_register(u64, u64) { return 0; }
