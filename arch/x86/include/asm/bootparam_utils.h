/*
 * The sentinel clean-up of boot_params, shared by the boot image and the kernel: a loader that
 * copied the setup header into a page it did not clear leaves `sentinel` non-zero; then only
 * the fields a loader is known to fill survive and the rest of the page becomes zero.
 */
#pragma once
#include <uapi/asm/bootparam.h>

#define BOOT_PARAM_PRESERVE(field)                                                                  \
	{ (uint32_t)__builtin_offsetof(struct boot_params, field),                                  \
	  (uint32_t)sizeof(((struct boot_params *)0)->field) }

static inline void sanitize_boot_params_into(const struct boot_params *bp, struct boot_params *scratch)
{
	/* Built on the stack at run time: the boot image's code cannot use pointer tables. */
	const struct boot_params_to_save to_save[] = {
		BOOT_PARAM_PRESERVE(screen_info),
		BOOT_PARAM_PRESERVE(apm_bios_info),
		BOOT_PARAM_PRESERVE(tboot_addr),
		BOOT_PARAM_PRESERVE(ist_info),
		BOOT_PARAM_PRESERVE(hd0_info),
		BOOT_PARAM_PRESERVE(hd1_info),
		BOOT_PARAM_PRESERVE(sys_desc_table),
		BOOT_PARAM_PRESERVE(olpc_ofw_header),
		BOOT_PARAM_PRESERVE(efi_info),
		BOOT_PARAM_PRESERVE(alt_mem_k),
		BOOT_PARAM_PRESERVE(scratch),
		BOOT_PARAM_PRESERVE(e820_entries),
		BOOT_PARAM_PRESERVE(eddbuf_entries),
		BOOT_PARAM_PRESERVE(edd_mbr_sig_buf_entries),
		BOOT_PARAM_PRESERVE(edd_mbr_sig_buffer),
		BOOT_PARAM_PRESERVE(secure_boot),
		BOOT_PARAM_PRESERVE(hdr),
		BOOT_PARAM_PRESERVE(e820_table),
		BOOT_PARAM_PRESERVE(eddbuf),
		BOOT_PARAM_PRESERVE(cc_blob_address),
	};
	unsigned char *dst = (unsigned char *)scratch;
	const unsigned char *src = (const unsigned char *)bp;
	for (unsigned long i = 0; i < sizeof(*scratch); i++)
		dst[i] = 0;
	for (unsigned long i = 0; i < sizeof(to_save) / sizeof(to_save[0]); i++)
		for (uint32_t j = 0; j < to_save[i].len; j++)
			dst[to_save[i].start + j] = src[to_save[i].start + j];
}
