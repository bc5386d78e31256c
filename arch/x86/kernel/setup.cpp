// setup_arch: turns the boot data into the machine description the rest of the kernel uses.
#include <asm/tsc.h>
#include <zorvo/early_ioremap.h>
#include <zorvo/init.h>
#include <zorvo/clocksource.h>
#include <zorvo/i8253.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/jump_label.h>
#include <zorvo/static_call.h>
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <zorvo/start_kernel.h>
#include <zorvo/string.h>
#include <zorvo/random.h>
#include <asm/desc.h>
#include <asm/e820/api.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/topology.h>
#include <asm/special_insns.h>
#include <asm/x86_init.h>
#include <asm/acpi.h>

extern "C" {
unsigned long max_pfn, possible_pfn_limit, low_pfn_limit;
void *high_memory;
int bootloader_type, bootloader_version;
struct screen_info screen_info;
struct edid_info edid_info;
unsigned short saved_video_mode;
unsigned int root_device_number;
int root_mountflags_readonly = 1;
bool efi_boot, efi_64bit;
}

static char command_line[COMMAND_LINE_SIZE] __initdata;

/* ---- Early-allocation ("brk") area ----------------------------------------------------------- */
/* End of what extend_brk handed out; the area is reserved up to here when it closes. */
unsigned long _brk_end = (unsigned long)__brk_base;
static bool brk_closed;

extern "C" void *__init extend_brk(size_t size, size_t align)
{
	if (brk_closed)
		panic("extend_brk: early-allocation area already closed");
	if (!align || (align & (align - 1)))
		panic("extend_brk: alignment %zu is not a power of two", align);
	unsigned long start = (_brk_end + align - 1) & ~(align - 1);
	if (start > (unsigned long)__brk_limit || size > (unsigned long)__brk_limit - start)
		panic("extend_brk: %zu bytes do not fit in the early-allocation area", size);
	_brk_end = start + size;
	memset((void *)start, 0, size);
	return (void *)start;
}

static void __init reserve_brk(void)
{
	if (_brk_end > (unsigned long)__brk_base)
		memblock_reserve(__pa_symbol(__brk_base), _brk_end - (unsigned long)__brk_base);
	brk_closed = true;
}

/* ---- Boot data ------------------------------------------------------------------------------ */
extern "C" u64 get_ramdisk_image(void)
{
	return boot_params.hdr.ramdisk_image | ((u64)boot_params.ext_ramdisk_image << 32);
}

extern "C" u64 get_ramdisk_size(void)
{
	return boot_params.hdr.ramdisk_size | ((u64)boot_params.ext_ramdisk_size << 32);
}

static void __init early_reserve_initrd(void)
{
	u64 image = get_ramdisk_image(), size = get_ramdisk_size();
	if (!boot_params.hdr.type_of_loader || !image || !size)
		return;
	memblock_reserve(image, ((image + size + PAGE_SIZE - 1) & PAGE_MASK) - image);
}

static void __init reserve_initrd(void)
{
	u64 image = get_ramdisk_image(), size = get_ramdisk_size();
	u64 end = (image + size + PAGE_SIZE - 1) & PAGE_MASK;
	if (!boot_params.hdr.type_of_loader || !image || !size)
		return;
	initrd_area_start = 0;
	pr_info("RAMDISK: [mem %#010llx-%#010llx]\n", (unsigned long long)image,
	        (unsigned long long)(end - 1));
	if (pfn_range_is_mapped(PFN_DOWN(image), PFN_DOWN(end))) {
		initrd_area_start = (unsigned long)__va(image);
		initrd_area_end = initrd_area_start + size;
		return;
	}

	/* Out of the direct map's reach (e.g. above "mem="): copy it below the mapped limit. */
	u64 area = (size + PAGE_SIZE - 1) & PAGE_MASK;
	phys_addr_t moved = memblock_phys_alloc_range(area, PAGE_SIZE, 0, PFN_PHYS(direct_map_top_pfn));
	if (!moved)
		panic("Cannot find place for new RAMDISK of size %lld\n", (long long)size);
	initrd_area_start = (unsigned long)__va(moved);
	initrd_area_end = initrd_area_start + size;
	pr_info("Allocated new RAMDISK: [mem %#010llx-%#010llx]\n", (unsigned long long)moved,
	        (unsigned long long)(moved + size - 1));
	copy_from_early_mem((void *)initrd_area_start, image, size);
	pr_info("Move RAMDISK from [mem %#010llx-%#010llx] to [mem %#010llx-%#010llx]\n",
	        (unsigned long long)image, (unsigned long long)(end - 1), (unsigned long long)moved,
	        (unsigned long long)(moved + size - 1));
	memblock_phys_free(image, end - image);
}

static void __init memblock_x86_reserve_range_setup_data(void)
{
	u64 pa = boot_params.hdr.setup_data;
	while (pa) {
		const struct setup_data *data = (const struct setup_data *)__va(pa);
		memblock_reserve(pa, sizeof(*data) + data->len);
		if (data->type == SETUP_INDIRECT) {
			const struct setup_indirect *ind = (const struct setup_indirect *)data->data;
			if (ind->type != SETUP_INDIRECT)
				memblock_reserve(ind->addr, ind->len);
		}
		pa = data->next;
	}
}

#define SETUP_E820_EXT 1
#define SETUP_RNG_SEED 9
#define SETUP_IMA 8

static void __init parse_setup_data(void)
{
	u64 pa = boot_params.hdr.setup_data;
	while (pa) {
		struct setup_data *data = (struct setup_data *)__va(pa);
		switch (data->type) {
		case SETUP_E820_EXT:
			e820__memory_setup_extended(pa, sizeof(*data) + data->len);
			break;
		case SETUP_EFI:
			/* Not built yet: parse_efi_setup, the EFI setup data of a kexec loader. */
			break;
		case SETUP_IMA:
			pr_warn("Passed IMA kexec data, but CONFIG_IMA not set. Ignoring.\n");
			break;
		case SETUP_RNG_SEED:
			add_bootloader_randomness(data->data, data->len);
			/* Zero the seed so that a kernel started later cannot reuse it. */
			memset(data->data, 0, data->len);
			data->len = 0;
			break;
		}
		pa = data->next;
	}
}

/* Reserves the BIOS regions at the top of the first MiB (extended BIOS data area and above). */
extern "C" void __init reserve_bios_regions(void)
{
	if (!x86_platform.legacy.reserve_bios_regions)
		return;
	unsigned long bios_start = *(const u16 *)__va(0x413) * 1024UL;
	if (bios_start < 0x20000 || bios_start > 0x9f000)
		bios_start = 0x9f000;
	unsigned long ebda_start = *(const u16 *)__va(0x40e) << 4;
	if (ebda_start >= 0x20000 && ebda_start < bios_start)
		bios_start = ebda_start;
	memblock_reserve(bios_start, 0x100000 - bios_start);
}

static void __init early_reserve_memory(void)
{
	memblock_reserve(__pa_symbol(_text), (unsigned long)__brk_base - (unsigned long)_text);
	memblock_reserve(0, 0x10000);
	early_reserve_initrd();
	memblock_x86_reserve_range_setup_data();
	reserve_bios_regions();
	/* Not built yet: early PCI configuration access, and with it the Sandy Bridge graphics pages. */
}

/*
 * Not built yet: the I/O-port resource tree. The legacy ports ("dma1", "pic1", "timer0", "timer1",
 * "keyboard" twice, "dma page reg", "pic2", "dma2", "fpu") are not requested in it.
 */
extern "C" void __init reserve_standard_io_resources(void)
{
}

/* The capability bits, not raw CPUID: "clearcpuid=nx" must switch the protection off. */
static bool cpu_has_nx(void)
{
	return boot_cpu_has(X86_FEATURE_NX);
}

/* Page-table entries may carry the no-execute bit only where the processor has it. */
static void __init x86_configure_nx(void)
{
	if (!cpu_has_nx())
		__supported_pte_mask &= ~_PAGE_NX;
}

extern "C" void __init setup_arch(char **cmdline_p)
{
	pr_info("Command line: %s\n", boot_cmdline);
	boot_cpu_data.x86_phys_bits = 46;
	strscpy(command_line, boot_cmdline, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	idt_setup_early_traps();
	early_cpu_init();
	jump_label_init();
	static_call_init();
	early_ioremap_init();

	root_device_number = ((boot_params.hdr.root_dev >> 8) << 20) | (boot_params.hdr.root_dev & 0xff);
	screen_info = boot_params.screen_info;
	edid_info = boot_params.edid_info;
	saved_video_mode = boot_params.hdr.vid_mode;
	bootloader_type = boot_params.hdr.type_of_loader;
	if ((bootloader_type >> 4) == 0xe)
		bootloader_type = ((boot_params.hdr.ext_loader_type + 0x10) << 4) | (bootloader_type & 0x0f);
	bootloader_version = (boot_params.hdr.type_of_loader & 0x0f) | (boot_params.hdr.ext_loader_ver << 4);

	const char *sig = (const char *)&boot_params.efi_info.efi_loader_signature;
	if (!strncmp(sig, "EL32", 4)) {
		efi_boot = true;
	} else if (!strncmp(sig, "EL64", 4)) {
		efi_boot = true;
		efi_64bit = true;
	}
	x86_init.oem.arch_setup();

	early_reserve_memory();
	/* Not built yet: the I/O memory resource tree, which would end at 2^46 - 1 here. */
	e820__memory_setup();
	parse_setup_data();
	if (!boot_params.hdr.root_flags)
		root_mountflags_readonly = 0;
	/*
	 * Not built yet: setup_initial_init_mm (address-space records) and the four kernel resources
	 * "Kernel code", "Kernel rodata", "Kernel data" and "Kernel bss" (the resource tree).
	 */

	x86_configure_nx();
	parse_early_param();
	/* Not built yet: efi_memblock_x86_reserve_range, with EFI boot support. */
	if (cpu_has_nx())
		pr_info("NX (Execute Disable) protection: active\n");
	else
		pr_notice("Notice: NX (Execute Disable) protection missing in CPU!\n");
	apic_setup_apic_calls();
	/* Neither ACPI nor MP tables to describe the local APIC: leave it alone. */
	if (acpi_mps_check())
		apic_is_disabled = true;

	e820__reserve_setup_data();
	e820__finish_early_params();
	/* Not built yet: efi_init (EFI boot). */
	x86_init.resources.dmi_setup();
	/* Not built yet: init_hypervisor_platform. */
	tsc_early_init();
	x86_init.resources.probe_roms();
	/* Not built yet: the insertion of the kernel resources into the I/O memory tree. */

	/* The kernel image must be RAM in the map, whatever the firmware said. */
	u64 kernel_start = __pa_symbol(_text), kernel_end = __pa_symbol(__brk_limit);
	if (!e820__mapped_all(kernel_start, kernel_end, E820_TYPE_RAM)) {
		pr_warn(".text .data .bss are not marked as E820_TYPE_RAM!\n");
		e820__range_remove(kernel_start, kernel_end - kernel_start, E820_TYPE_RAM, false);
		e820__range_add(kernel_start, kernel_end - kernel_start, E820_TYPE_RAM);
	}
	/* The first page and the legacy area from 640 KiB to 1 MiB are never RAM. */
	e820__range_update(0, PAGE_SIZE, E820_TYPE_RAM, E820_TYPE_RESERVED);
	e820__range_remove(0xa0000, 0x100000 - 0xa0000, E820_TYPE_RAM, true);
	e820__update_table(e820_table);
	/* Not built yet: early_gart_iommu_check. */

	max_pfn = e820__end_of_ram_pfn();
	/* Not built yet: cache_bp_init and mtrr_trim_uncached_memory (the memory-type registers). */
	possible_pfn_limit = max_pfn;
	check_x2apic();
	low_pfn_limit = max_pfn > (1UL << (32 - PAGE_SHIFT)) ? e820__end_of_low_ram_pfn() : max_pfn;
	high_memory = __va(max_pfn << PAGE_SHIFT);
	x86_init.mpparse.find_mptable();
	early_alloc_pgt_buf();
	reserve_brk();
	cleanup_highmap();
	/* Until the direct map is built, boot allocations stay in the first MiB. */
	memblock_set_current_limit(0x100000);
	e820__memblock_setup();
	/*
	 * Not built yet: mem_encrypt_setup_arch, cc_random_init, efi_find_mirror, efi_esrt_init,
	 * efi_reserve_boot_services and e820__memblock_alloc_reserved_mpc_new.
	 */
	if (x86_platform.realmode_reserve)
		x86_platform.realmode_reserve();
	init_mem_mapping();
	cpu_init_replace_early_idt();
	/* Not built yet: the record of the kernel's CR4 feature set (for the real-mode trampoline). */
	/* All RAM up to max_pfn is reachable through the direct map from here. */
	memblock_set_current_limit(PFN_PHYS(max_pfn));
	setup_log_buf(1);

	if (efi_boot) {
		switch (boot_params.secure_boot) {
		case 2:
			pr_info("Secure boot disabled\n");
			break;
		case 3:
			pr_info("Secure boot enabled\n");
			break;
		default:
			pr_info("Secure boot could not be determined\n");
			break;
		}
	}
	reserve_initrd();
	/* The firmware's tables, checked; a table that fails is left out and the legacy paths used. */
	acpi_boot_table_init();
	/* Not built yet: vsmp_init, io_delay_init and early_platform_quirks. */
	early_acpi_boot_init();
	x86_init.mpparse.early_parse_smp_cfg();
	initmem_init();
	/* Not built yet: the crash kernel's reservation (parse_crashkernel, reserve_crashkernel_generic). */
	/* The platform's page-table hook: the memory map and the zones are laid out here. */
	x86_init.paging.pagetable_init();
	/* Not built yet: early_quirks. */
	topology_apply_cmdline_limits_early();
	acpi_boot_init();
	x86_init.mpparse.parse_smp_cfg();
	init_apic_mappings();
	topology_init_possible_cpus();
	io_apic_init_mappings();
	x86_init.hyper.guest_late_init();

	e820__reserve_resources();
	e820__register_nosave_regions(max_pfn);
	/* The platform's resource hook; a plain PC reserves the legacy I/O ports. */
	x86_init.resources.reserve_resources();
	e820__setup_pci_gap();
	/* Not built yet: the legacy VGA console (vgacon_register_screen). */
	x86_init.oem.banner();
	x86_init.timers.wallclock_init();
	/* Not built yet: therm_lvt_init, mcheck_init, and with EFI boot efi_apply_memmap_quirks. */
	register_refined_jiffies(PIT_TICK_RATE);
}
