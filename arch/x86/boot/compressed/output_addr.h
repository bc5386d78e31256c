/*
 * Choice of the output address (where the kernel is unpacked), shared by the 32-bit and 64-bit
 * entries and by the host test that runs it: the load address rounded up to the alignment,
 * but never below the kernel's link address. The same instructions work on 32-bit and 64-bit
 * registers.
 *
 * \addr: in the load address, out the output address. \align: in the alignment (a power of
 * two), clobbered.
 */
#pragma once
#include "boot_consts.h"

.macro	CALC_OUTPUT_ADDR addr:req, align:req
	dec	\align
	add	\align, \addr
	not	\align
	and	\align, \addr
	mov	$LOAD_PHYSICAL_ADDR, \align
	cmp	\align, \addr
	cmovb	\align, \addr
.endm
