/* The kernel_info record, read by loaders at hdr.kernel_info_offset of the protected-mode part. */
#include <uapi/asm/bootparam.h>

	.section ".rodata.kernel_info", "a"
	.balign	16
	.globl	kernel_info
kernel_info:
	.ascii	"ZToP"					/* header */
	.long	kernel_info_var_len_data - kernel_info	/* size of the fixed part */
	.long	kernel_info_end - kernel_info		/* total size */
	.long	SETUP_TYPE_MAX | SETUP_INDIRECT		/* highest setup_data type understood */
kernel_info_var_len_data:
kernel_info_end:
