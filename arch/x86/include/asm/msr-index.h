/* Model-specific register numbers and bits used by start-up. */
#pragma once

#define MSR_EFER 0xc0000080
#define MSR_FS_BASE 0xc0000100
#define MSR_GS_BASE 0xc0000101
#define MSR_KERNEL_GS_BASE 0xc0000102
#define MSR_IA32_MISC_ENABLE 0x000001a0
#define MSR_K7_HWCR 0xc0010015

/* Context-switch MSRs. */
#define MSR_IA32_DEBUGCTLMSR 0x000001d9
#define DEBUGCTLMSR_BTF (1UL << 1) /* single-step on branches */
#define MSR_MISC_FEATURES_ENABLES 0x00000140
#define MSR_MISC_FEATURES_ENABLES_CPUID_FAULT (1UL << 0)
#define MSR_AMD64_VIRT_SPEC_CTRL 0xc001011f
#define MSR_AMD64_LS_CFG 0xc0011020

#define _EFER_SCE 0
#define _EFER_LME 8
#define _EFER_LMA 10
#define _EFER_NX 11
#define EFER_SCE (1 << _EFER_SCE)
#define EFER_LME (1 << _EFER_LME)
#define EFER_LMA (1 << _EFER_LMA)
#define EFER_NX (1 << _EFER_NX)

#define MSR_IA32_MISC_ENABLE_XD_DISABLE_BIT 34
