/* Architecture start-up: boot data, the platform's early hooks and the early-allocation area. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <uapi/asm/bootparam.h>

struct pt_regs;

__BEGIN_C
extern struct boot_params boot_params;
extern unsigned long phys_base;
extern unsigned long max_pfn, possible_pfn_limit, low_pfn_limit;
extern void *high_memory;
extern int bootloader_type, bootloader_version;
extern unsigned long _brk_end;

/* The possible and present CPU sets, from the firmware tables. */
void topology_init_possible_cpus(void);
__noreturn void x86_64_start_kernel(struct boot_params *real_mode_data);
__noreturn void x86_64_start_reservations(struct boot_params *real_mode_data);
void copy_bootdata(const struct boot_params *real_mode_data);
void sanitize_boot_params(struct boot_params *bp);
void reset_early_page_tables(void);
/* The first C code: fixes up the early page tables for the load address (returns the SME mask). */
unsigned long __startup_64(unsigned long physaddr, struct boot_params *bp);
/* Maps one direct-map address from the early page-table pool (the early page-fault path). */
bool __early_make_pgtable(unsigned long address, u64 pmd);
void clear_bss(void);
void setup_arch(char **cmdline_p);
void x86_early_init_platform_quirks(void);
bool x86_pnpbios_disabled(void);
void reserve_bios_regions(void);
u64 get_ramdisk_image(void);
u64 get_ramdisk_size(void);
void *extend_brk(size_t size, size_t align);
void reserve_standard_io_resources(void);
void cr4_init_shadow(void);
void tdx_early_init(void);
bool tdx_early_handle_ve(struct pt_regs *regs);
void load_ucode_bsp(void);
__END_C
