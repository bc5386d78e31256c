/*
 * The x86 boot protocol: the setup header at offset 0x1f1 of the boot image, the boot_params
 * page handed to the kernel, and the setup_data records a loader links to it. Byte-exact
 * layouts shared by the boot image, the kernel and the host tools; every offset is checked.
 */
#pragma once

/* Setup header values and flags (also used from assembly). */
#define BOOT_HDR_OFFSET		0x1f1	/* file / boot_params offset of struct setup_header */
#define BOOT_HDR_SIZE		123
#define BOOT_FLAG_MAGIC		0xaa55
#define BOOT_HDR_MAGIC		0x53726448	/* "HdrS" */
#define BOOT_PROTOCOL_VERSION	0x020f
#define BOOT_OLD_CL_MAGIC	0xa33f		/* old command-line protocol, at 0x20 of the setup segment */
#define BOOT_SETUP_SIG		0x5a5aaa55	/* at the end of the real-mode setup code */
#define BOOT_KERNEL_INFO_MAGIC	0x506f545a	/* "ZToP" */

/* loadflags */
#define LOADED_HIGH		0x01	/* protected-mode part loaded at 1 MiB */
#define KASLR_FLAG		0x02	/* load-address randomisation in effect (never, here) */
#define CAN_USE_HEAP		0x80	/* heap_end_ptr is valid */

/* xloadflags */
#define XLF_KERNEL_64			0x0001
#define XLF_CAN_BE_LOADED_ABOVE_4G	0x0002
#define XLF_EFI_HANDOVER_32		0x0004
#define XLF_EFI_HANDOVER_64		0x0008
#define XLF_EFI_KEXEC			0x0010
#define XLF_5LEVEL			0x0020
#define XLF_MEM_ENCRYPTION		0x0080

/* setup_data record types */
#define SETUP_NONE		0
#define SETUP_EFI		4	/* efi_setup_data from a kexec loader */
#define SETUP_TYPE_MAX		9
#define SETUP_INDIRECT		0x80000000U

#define E820_MAX_ENTRIES_ZEROPAGE	128
#define EDD_MBR_SIG_MAX			16
#define EDDMAXNR			6

#ifndef __ASSEMBLY__

#include <stdint.h>

#ifdef __cplusplus
#define BOOTPARAM_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define BOOTPARAM_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* 123 bytes at offset 0x1f1 of the image and of boot_params. */
struct setup_header {
	uint8_t  setup_sects;
	uint16_t root_flags;
	uint32_t syssize;
	uint16_t ram_size;
	uint16_t vid_mode;
	uint16_t root_dev;
	uint16_t boot_flag;
	uint16_t jump;
	uint32_t header;
	uint16_t version;
	uint32_t realmode_swtch;
	uint16_t start_sys_seg;
	uint16_t kernel_version;
	uint8_t  type_of_loader;
	uint8_t  loadflags;
	uint16_t setup_move_size;
	uint32_t code32_start;
	uint32_t ramdisk_image;
	uint32_t ramdisk_size;
	uint32_t bootsect_kludge;
	uint16_t heap_end_ptr;
	uint8_t  ext_loader_ver;
	uint8_t  ext_loader_type;
	uint32_t cmd_line_ptr;
	uint32_t initrd_addr_max;
	uint32_t kernel_alignment;
	uint8_t  relocatable_kernel;
	uint8_t  min_alignment;
	uint16_t xloadflags;
	uint32_t cmdline_size;
	uint32_t hardware_subarch;
	uint64_t hardware_subarch_data;
	uint32_t payload_offset;
	uint32_t payload_length;
	uint64_t setup_data;
	uint64_t pref_address;
	uint32_t init_size;
	uint32_t handover_offset;
	uint32_t kernel_info_offset;
} __attribute__((packed));

struct screen_info {
	uint8_t  orig_x;
	uint8_t  orig_y;
	uint16_t ext_mem_k;
	uint16_t orig_video_page;
	uint8_t  orig_video_mode;
	uint8_t  orig_video_cols;
	uint8_t  flags;
	uint8_t  unused2;
	uint16_t orig_video_ega_bx;
	uint16_t unused3;
	uint8_t  orig_video_lines;
	uint8_t  orig_video_isVGA;
	uint16_t orig_video_points;
	uint16_t lfb_width;
	uint16_t lfb_height;
	uint16_t lfb_depth;
	uint32_t lfb_base;
	uint32_t lfb_size;
	uint16_t cl_magic;
	uint16_t cl_offset;
	uint16_t lfb_linelength;
	uint8_t  red_size;
	uint8_t  red_pos;
	uint8_t  green_size;
	uint8_t  green_pos;
	uint8_t  blue_size;
	uint8_t  blue_pos;
	uint8_t  rsvd_size;
	uint8_t  rsvd_pos;
	uint16_t vesapm_seg;
	uint16_t vesapm_off;
	uint16_t pages;
	uint16_t vesa_attributes;
	uint32_t capabilities;
	uint32_t ext_lfb_base;
	uint8_t  _reserved[2];
} __attribute__((packed));

struct apm_bios_info {
	uint16_t version;
	uint16_t cseg;
	uint32_t offset;
	uint16_t cseg_16;
	uint16_t dseg;
	uint16_t flags;
	uint16_t cseg_len;
	uint16_t cseg_16_len;
	uint16_t dseg_len;
} __attribute__((packed));

struct ist_info {
	uint32_t signature;
	uint32_t command;
	uint32_t event;
	uint32_t perf_level;
} __attribute__((packed));

struct sys_desc_table {
	uint16_t length;
	uint8_t  table[14];
} __attribute__((packed));

struct olpc_ofw_header {
	uint32_t ofw_magic;
	uint32_t ofw_version;
	uint32_t cif_handler;
	uint32_t irq_desc_table;
} __attribute__((packed));

struct edid_info {
	uint8_t dummy[128];
} __attribute__((packed));

struct efi_info {
	uint32_t efi_loader_signature;
	uint32_t efi_systab;
	uint32_t efi_memdesc_size;
	uint32_t efi_memdesc_version;
	uint32_t efi_memmap;
	uint32_t efi_memmap_size;
	uint32_t efi_systab_hi;
	uint32_t efi_memmap_hi;
} __attribute__((packed));

struct boot_e820_entry {
	uint64_t addr;
	uint64_t size;
	uint32_t type;
} __attribute__((packed));

struct edd_device_params {
	uint16_t length;
	uint16_t info_flags;
	uint32_t num_default_cylinders;
	uint32_t num_default_heads;
	uint32_t sectors_per_track;
	uint64_t number_of_sectors;
	uint16_t bytes_per_sector;
	uint32_t dpte_ptr;
	uint16_t key;
	uint8_t  device_path_info_length;
	uint8_t  reserved2;
	uint16_t reserved3;
	uint8_t  host_bus_type[4];
	uint8_t  interface_type[8];
	uint8_t  interface_path[8];
	uint8_t  device_path[16];
	uint8_t  reserved4;
	uint8_t  checksum;
} __attribute__((packed));

struct edd_info {
	uint8_t  device;
	uint8_t  version;
	uint16_t interface_support;
	uint16_t legacy_max_cylinder;
	uint8_t  legacy_max_head;
	uint8_t  legacy_sectors_per_track;
	struct edd_device_params params;
} __attribute__((packed));

/* The zero page: one 4 KiB record handed from the loader through the boot image to the kernel. */
struct boot_params {
	struct screen_info screen_info;			/* 0x000 */
	struct apm_bios_info apm_bios_info;		/* 0x040 */
	uint8_t  _pad2[4];				/* 0x054 */
	uint64_t tboot_addr;				/* 0x058 */
	struct ist_info ist_info;			/* 0x060 */
	uint64_t acpi_rsdp_addr;			/* 0x070 */
	uint8_t  _pad3[8];				/* 0x078 */
	uint8_t  hd0_info[16];				/* 0x080 */
	uint8_t  hd1_info[16];				/* 0x090 */
	struct sys_desc_table sys_desc_table;		/* 0x0a0 */
	struct olpc_ofw_header olpc_ofw_header;		/* 0x0b0 */
	uint32_t ext_ramdisk_image;			/* 0x0c0 */
	uint32_t ext_ramdisk_size;			/* 0x0c4 */
	uint32_t ext_cmd_line_ptr;			/* 0x0c8 */
	uint8_t  _pad4[112];				/* 0x0cc */
	uint32_t cc_blob_address;			/* 0x13c */
	struct edid_info edid_info;			/* 0x140 */
	struct efi_info efi_info;			/* 0x1c0 */
	uint32_t alt_mem_k;				/* 0x1e0 */
	uint32_t scratch;				/* 0x1e4 */
	uint8_t  e820_entries;				/* 0x1e8 */
	uint8_t  eddbuf_entries;			/* 0x1e9 */
	uint8_t  edd_mbr_sig_buf_entries;		/* 0x1ea */
	uint8_t  kbd_status;				/* 0x1eb */
	uint8_t  secure_boot;				/* 0x1ec */
	uint8_t  _pad5[2];				/* 0x1ed */
	uint8_t  sentinel;				/* 0x1ef */
	uint8_t  _pad6[1];				/* 0x1f0 */
	struct setup_header hdr;			/* 0x1f1 */
	uint8_t  _pad7[0x290 - 0x1f1 - sizeof(struct setup_header)];	/* 0x26c */
	uint32_t edd_mbr_sig_buffer[EDD_MBR_SIG_MAX];	/* 0x290 */
	struct boot_e820_entry e820_table[E820_MAX_ENTRIES_ZEROPAGE];	/* 0x2d0 */
	uint8_t  _pad8[48];				/* 0xcd0 */
	struct edd_info eddbuf[EDDMAXNR];		/* 0xd00 */
	uint8_t  _pad9[276];				/* 0xeec */
} __attribute__((packed));

/* A record of the list starting at hdr.setup_data; len payload bytes follow the header. */
struct setup_data {
	uint64_t next;
	uint32_t type;
	uint32_t len;
	uint8_t  data[];
} __attribute__((packed));

/* Payload of a record whose type has SETUP_INDIRECT set: the data lie elsewhere. */
struct setup_indirect {
	uint32_t type;
	uint32_t reserved;
	uint64_t len;
	uint64_t addr;
} __attribute__((packed));

/* Read-only record inside the protected-mode part, at hdr.kernel_info_offset. */
struct kernel_info {
	uint32_t header;		/* "ZToP" */
	uint32_t size;			/* fixed part */
	uint32_t size_total;		/* with variable data */
	uint32_t setup_type_max;	/* highest setup_data type understood, | SETUP_INDIRECT */
} __attribute__((packed));

/* A byte range of boot_params that survives the sentinel clean-up. */
struct boot_params_to_save {
	uint32_t start;
	uint32_t len;
};

#define BP_CHECK(field, off) \
	BOOTPARAM_STATIC_ASSERT(__builtin_offsetof(struct boot_params, field) == (off), \
				"boot_params." #field " offset")
#define SH_CHECK(field, off) \
	BOOTPARAM_STATIC_ASSERT(__builtin_offsetof(struct setup_header, field) + BOOT_HDR_OFFSET == (off), \
				"setup_header." #field " offset")
#define SI_CHECK(field, off) \
	BOOTPARAM_STATIC_ASSERT(__builtin_offsetof(struct screen_info, field) == (off), \
				"screen_info." #field " offset")

BOOTPARAM_STATIC_ASSERT(sizeof(struct setup_header) == BOOT_HDR_SIZE, "setup_header size");
SH_CHECK(setup_sects, 0x1f1); SH_CHECK(root_flags, 0x1f2); SH_CHECK(syssize, 0x1f4);
SH_CHECK(ram_size, 0x1f8); SH_CHECK(vid_mode, 0x1fa); SH_CHECK(root_dev, 0x1fc);
SH_CHECK(boot_flag, 0x1fe); SH_CHECK(jump, 0x200); SH_CHECK(header, 0x202);
SH_CHECK(version, 0x206); SH_CHECK(realmode_swtch, 0x208); SH_CHECK(start_sys_seg, 0x20c);
SH_CHECK(kernel_version, 0x20e); SH_CHECK(type_of_loader, 0x210); SH_CHECK(loadflags, 0x211);
SH_CHECK(setup_move_size, 0x212); SH_CHECK(code32_start, 0x214); SH_CHECK(ramdisk_image, 0x218);
SH_CHECK(ramdisk_size, 0x21c); SH_CHECK(bootsect_kludge, 0x220); SH_CHECK(heap_end_ptr, 0x224);
SH_CHECK(ext_loader_ver, 0x226); SH_CHECK(ext_loader_type, 0x227); SH_CHECK(cmd_line_ptr, 0x228);
SH_CHECK(initrd_addr_max, 0x22c); SH_CHECK(kernel_alignment, 0x230);
SH_CHECK(relocatable_kernel, 0x234); SH_CHECK(min_alignment, 0x235); SH_CHECK(xloadflags, 0x236);
SH_CHECK(cmdline_size, 0x238); SH_CHECK(hardware_subarch, 0x23c);
SH_CHECK(hardware_subarch_data, 0x240); SH_CHECK(payload_offset, 0x248);
SH_CHECK(payload_length, 0x24c); SH_CHECK(setup_data, 0x250); SH_CHECK(pref_address, 0x258);
SH_CHECK(init_size, 0x260); SH_CHECK(handover_offset, 0x264); SH_CHECK(kernel_info_offset, 0x268);

BOOTPARAM_STATIC_ASSERT(sizeof(struct screen_info) == 64, "screen_info size");
SI_CHECK(orig_video_mode, 0x06); SI_CHECK(orig_video_cols, 0x07); SI_CHECK(orig_video_ega_bx, 0x0a);
SI_CHECK(orig_video_lines, 0x0e); SI_CHECK(orig_video_points, 0x10); SI_CHECK(lfb_base, 0x18);
SI_CHECK(cl_magic, 0x20); SI_CHECK(red_size, 0x26); SI_CHECK(vesapm_seg, 0x2e);
SI_CHECK(capabilities, 0x36); SI_CHECK(ext_lfb_base, 0x3a);
BOOTPARAM_STATIC_ASSERT(sizeof(struct apm_bios_info) == 20, "apm_bios_info size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct ist_info) == 16, "ist_info size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct sys_desc_table) == 16, "sys_desc_table size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct olpc_ofw_header) == 16, "olpc_ofw_header size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct edid_info) == 128, "edid_info size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct efi_info) == 32, "efi_info size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct boot_e820_entry) == 20, "boot_e820_entry size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct edd_device_params) == 74, "edd_device_params size");
BOOTPARAM_STATIC_ASSERT(__builtin_offsetof(struct edd_device_params, host_bus_type) == 36,
			"edd_device_params.host_bus_type offset");
BOOTPARAM_STATIC_ASSERT(sizeof(struct edd_info) == 82, "edd_info size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct setup_data) == 16, "setup_data header size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct setup_indirect) == 24, "setup_indirect size");
BOOTPARAM_STATIC_ASSERT(sizeof(struct kernel_info) == 16, "kernel_info size");

BOOTPARAM_STATIC_ASSERT(sizeof(struct boot_params) == 4096, "boot_params size");
BP_CHECK(screen_info, 0x000); BP_CHECK(apm_bios_info, 0x040); BP_CHECK(_pad2, 0x054);
BP_CHECK(tboot_addr, 0x058); BP_CHECK(ist_info, 0x060); BP_CHECK(acpi_rsdp_addr, 0x070);
BP_CHECK(_pad3, 0x078); BP_CHECK(hd0_info, 0x080); BP_CHECK(hd1_info, 0x090);
BP_CHECK(sys_desc_table, 0x0a0); BP_CHECK(olpc_ofw_header, 0x0b0);
BP_CHECK(ext_ramdisk_image, 0x0c0); BP_CHECK(ext_ramdisk_size, 0x0c4);
BP_CHECK(ext_cmd_line_ptr, 0x0c8); BP_CHECK(_pad4, 0x0cc); BP_CHECK(cc_blob_address, 0x13c);
BP_CHECK(edid_info, 0x140); BP_CHECK(efi_info, 0x1c0); BP_CHECK(alt_mem_k, 0x1e0);
BP_CHECK(scratch, 0x1e4); BP_CHECK(e820_entries, 0x1e8); BP_CHECK(eddbuf_entries, 0x1e9);
BP_CHECK(edd_mbr_sig_buf_entries, 0x1ea); BP_CHECK(kbd_status, 0x1eb);
BP_CHECK(secure_boot, 0x1ec); BP_CHECK(_pad5, 0x1ed); BP_CHECK(sentinel, 0x1ef);
BP_CHECK(_pad6, 0x1f0); BP_CHECK(hdr, 0x1f1); BP_CHECK(_pad7, 0x26c);
BP_CHECK(edd_mbr_sig_buffer, 0x290); BP_CHECK(e820_table, 0x2d0); BP_CHECK(_pad8, 0xcd0);
BP_CHECK(eddbuf, 0xd00); BP_CHECK(_pad9, 0xeec);

#undef BP_CHECK
#undef SH_CHECK
#undef SI_CHECK

#endif /* !__ASSEMBLY__ */
