/*
 * The ACPI root pointer for the kernel: from the loader, from the EFI configuration table, or
 * found in the BIOS areas where firmware leaves it.
 */
#include "misc.h"

#define EFI32_LOADER_SIGNATURE	0x32334c45	/* "EL32" */
#define EFI64_LOADER_SIGNATURE	0x34364c45	/* "EL64" */
#define RSDP_CHECKSUM_LENGTH	20
#define RSDP_XCHECKSUM_LENGTH	36

/* Physical memory, read through a laundered pointer. */
template <typename T>
static inline T read_phys(unsigned long addr)
{
	const T *p;

	asm("" : "=r"(p) : "0"(addr));
	return *p;
}

extern "C" {

enum efi_type { EFI_TYPE_64, EFI_TYPE_32, EFI_TYPE_NONE };

struct efi_guid {
	u32 a;
	u16 b, c;
	u8 d[8];
};

static bool guid_equal(const struct efi_guid *x, const struct efi_guid *y)
{
	return !memcmp(x, y, sizeof(*x));
}

/* Payload of a setup_data record of type SETUP_EFI left by a kexec loader. */
struct efi_setup_data {
	u64 fw_vendor;
	u64 __unused;
	u64 tables;
	u64 smbios;
	u64 reserved[8];
};


static enum efi_type efi_get_type(const struct boot_params *bp)
{
	u32 sig = bp->efi_info.efi_loader_signature;

	if (sig == EFI64_LOADER_SIGNATURE)
		return EFI_TYPE_64;
	if (sig == EFI32_LOADER_SIGNATURE)
		return EFI_TYPE_32;
	return EFI_TYPE_NONE;
}

static unsigned long efi_get_system_table(const struct boot_params *bp)
{
	unsigned long sys_tbl_pa = bp->efi_info.efi_systab;

	sys_tbl_pa |= (u64)bp->efi_info.efi_systab_hi << 32;
	if (!sys_tbl_pa)
		__putstr("EFI system table not found.");
	return sys_tbl_pa;
}

static const struct efi_setup_data *get_kexec_setup_data(const struct boot_params *bp)
{
	for (const struct setup_data *sd = (const struct setup_data *)bp->hdr.setup_data; sd;
	     sd = (const struct setup_data *)sd->next)
		if (sd->type == SETUP_EFI)
			return (const struct efi_setup_data *)sd->data;
	return NULL;
}

/* Location and entry count of the configuration table; false when it cannot be found. */
static bool efi_get_conf_table(const struct boot_params *bp, unsigned long *cfg_tbl_pa,
			       unsigned int *cfg_tbl_len)
{
	unsigned long sys_tbl_pa = efi_get_system_table(bp);

	if (!sys_tbl_pa)
		return false;

	switch (efi_get_type(bp)) {
	case EFI_TYPE_64: {
		/* 64-bit system table: entry count at 0x68, table pointer at 0x70. */
		const struct efi_setup_data *esd = get_kexec_setup_data(bp);

		*cfg_tbl_len = (unsigned int)read_phys<u64>(sys_tbl_pa + 0x68);
		*cfg_tbl_pa = read_phys<u64>(sys_tbl_pa + 0x70);
		if (esd) {
			if (esd->tables)
				*cfg_tbl_pa = esd->tables;
			else
				__putstr("kexec EFI environment missing valid configuration table.\n");
		}
		break;
	}
	case EFI_TYPE_32:
		/* 32-bit system table: entry count at 0x40, table pointer at 0x44. */
		*cfg_tbl_len = read_phys<u32>(sys_tbl_pa + 0x40);
		*cfg_tbl_pa = read_phys<u32>(sys_tbl_pa + 0x44);
		break;
	default:
		return false;
	}
	return *cfg_tbl_pa != 0;
}

static unsigned long efi_find_vendor_table(const struct boot_params *bp, unsigned long cfg_tbl_pa,
					   unsigned int cfg_tbl_len, const struct efi_guid *guid)
{
	bool is64 = efi_get_type(bp) == EFI_TYPE_64;
	unsigned long entry_size = is64 ? 24 : 20;

	for (unsigned int i = 0; i < cfg_tbl_len; i++) {
		unsigned long entry = cfg_tbl_pa + i * entry_size;
		struct efi_guid g;

		memcpy(&g, (const void *)entry, sizeof(g));
		if (!guid_equal(&g, guid))
			continue;
		return is64 ? read_phys<u64>(entry + 16) : read_phys<u32>(entry + 16);
	}
	return 0;
}

static unsigned long efi_get_rsdp_addr(void)
{
	static const struct efi_guid acpi20 = { 0x8868e871, 0xe4f1, 0x11d3,
						{ 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 } };
	static const struct efi_guid acpi10 = { 0xeb9d2d30, 0x2d88, 0x11d3,
						{ 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };
	const struct boot_params *bp = boot_params_ptr;
	unsigned long cfg_tbl_pa = 0, rsdp;
	unsigned int cfg_tbl_len = 0;

	if (efi_get_type(bp) == EFI_TYPE_NONE) {
		__putstr("No EFI environment detected.\n");
		return 0;
	}
	if (!efi_get_system_table(bp))
		error("EFI support advertised, but unable to locate system table.");
	if (!efi_get_conf_table(bp, &cfg_tbl_pa, &cfg_tbl_len))
		error("EFI config table not found.");

	rsdp = efi_find_vendor_table(bp, cfg_tbl_pa, cfg_tbl_len, &acpi20);
	if (!rsdp)
		rsdp = efi_find_vendor_table(bp, cfg_tbl_pa, cfg_tbl_len, &acpi10);
	if (!rsdp)
		__putstr("Error getting RSDP address.\n");
	return rsdp;
}

static u8 compute_checksum(const u8 *buffer, u32 length)
{
	u8 sum = 0;

	for (u32 i = 0; i < length; i++)
		sum += buffer[i];
	return sum;
}

/* First valid root pointer in [start, start + length), on 16-byte boundaries, or 0. */
unsigned long scan_mem_for_rsdp(unsigned long start, u32 length)
{
	for (unsigned long address = start; address < start + length; address += 16) {
		const u8 *rsdp = (const u8 *)address;

		asm("" : "+r"(rsdp));
		if (memcmp(rsdp, "RSD PTR ", 8))
			continue;
		if (compute_checksum(rsdp, RSDP_CHECKSUM_LENGTH))
			continue;
		/* Revision 2 and later carry an extended checksum too. */
		if (rsdp[15] > 1 && compute_checksum(rsdp, RSDP_XCHECKSUM_LENGTH))
			continue;
		return address;
	}
	return 0;
}

static unsigned long bios_get_rsdp_addr(void)
{
	unsigned long rsdp;
	u16 ebda_seg = read_phys<u16>(0x40e);

	if (ebda_seg > 0x40) {
		rsdp = scan_mem_for_rsdp((unsigned long)ebda_seg << 4, 1024);
		if (rsdp)
			return rsdp;
	}
	return scan_mem_for_rsdp(0xe0000, 0x100000 - 0xe0000);
}

unsigned long get_rsdp_addr(void)
{
	unsigned long pa = boot_params_ptr->acpi_rsdp_addr;

	if (pa)
		return pa;
	pa = efi_get_rsdp_addr();
	if (!pa)
		pa = bios_get_rsdp_addr();
	return pa;
}

}
