/* Model-specific register numbers and bits used by start-up. */
#pragma once

#define MSR_EFER 0xc0000080
#define MSR_FS_BASE 0xc0000100
#define MSR_GS_BASE 0xc0000101
#define MSR_KERNEL_GS_BASE 0xc0000102
#define MSR_IA32_MISC_ENABLE 0x000001a0
#define MSR_K7_HWCR 0xc0010015

#define _EFER_SCE 0
#define _EFER_LME 8
#define _EFER_LMA 10
#define _EFER_NX 11
#define EFER_SCE (1 << _EFER_SCE)
#define EFER_LME (1 << _EFER_LME)
#define EFER_LMA (1 << _EFER_LMA)
#define EFER_NX (1 << _EFER_NX)

#define MSR_IA32_MISC_ENABLE_XD_DISABLE_BIT 34
