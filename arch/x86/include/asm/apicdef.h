/*
 * The local APIC's register page: register offsets, field layouts and the model-specific
 * registers that control it. Plain macros: assembly and the host tests use them too.
 *
 * In x2APIC mode the register at offset r is the MSR APIC_BASE_MSR + (r >> 4).
 */
#pragma once

#define APIC_DEFAULT_PHYS_BASE 0xfee00000UL
#define APIC_BASE_MSR 0x800
#define APIC_REG_TO_MSR(reg) (APIC_BASE_MSR + ((reg) >> 4))

/* Register offsets inside the 4 KiB page. */
#define APIC_ID 0x20
#define APIC_LVR 0x30
#define APIC_LVR_MASK 0xff00ff
#define APIC_LVR_DIRECTED_EOI (1 << 24)
#define GET_APIC_VERSION(x) ((x) & 0xffu)
#define GET_APIC_MAXLVT(x) (((x) >> 16) & 0xffu)
#define APIC_INTEGRATED(x) ((x) & 0xf0u)
#define APIC_XAPIC(x) ((x) >= 0x14)
#define APIC_TASKPRI 0x80
#define APIC_TPRI_MASK 0xffu
#define APIC_ARBPRI 0x90
#define APIC_PROCPRI 0xa0
#define APIC_EOI 0xb0
#define APIC_EOI_ACK 0x0
#define APIC_RRR 0xc0
#define APIC_LDR 0xd0
#define APIC_LDR_MASK (0xffu << 24)
#define GET_APIC_LOGICAL_ID(x) (((x) >> 24) & 0xffu)
#define SET_APIC_LOGICAL_ID(x) ((x) << 24)
#define APIC_DFR 0xe0
#define APIC_DFR_CLUSTER 0x0fffffffu
#define APIC_DFR_FLAT 0xffffffffu
#define APIC_SPIV 0xf0
#define APIC_SPIV_DIRECTED_EOI (1 << 12)
#define APIC_SPIV_FOCUS_DISABLED (1 << 9)
#define APIC_SPIV_APIC_ENABLED (1 << 8)
#define APIC_ISR 0x100
#define APIC_ISR_NR 0x8 /* eight 32-bit words */
#define APIC_TMR 0x180
#define APIC_IRR 0x200
#define APIC_ESR 0x280
#define APIC_ESR_SEND_CS 0x00001
#define APIC_ESR_RECV_CS 0x00002
#define APIC_ESR_SEND_ACC 0x00004
#define APIC_ESR_RECV_ACC 0x00008
#define APIC_ESR_SENDILL 0x00020
#define APIC_ESR_RECVILL 0x00040
#define APIC_ESR_ILLREGA 0x00080
#define APIC_LVTCMCI 0x2f0
#define APIC_ICR 0x300
#define APIC_DEST_SELF 0x40000
#define APIC_DEST_ALLINC 0x80000
#define APIC_DEST_ALLBUT 0xc0000
#define APIC_ICR_RR_MASK 0x30000
#define APIC_INT_LEVELTRIG 0x08000
#define APIC_INT_ASSERT 0x04000
#define APIC_ICR_BUSY 0x01000
#define APIC_DEST_LOGICAL 0x00800
#define APIC_DEST_PHYSICAL 0x00000
#define APIC_DM_FIXED 0x00000
#define APIC_DM_FIXED_MASK 0x00700
#define APIC_DM_LOWEST 0x00100
#define APIC_DM_SMI 0x00200
#define APIC_DM_REMRD 0x00300
#define APIC_DM_NMI 0x00400
#define APIC_DM_INIT 0x00500
#define APIC_DM_STARTUP 0x00600
#define APIC_DM_EXTINT 0x00700
#define APIC_VECTOR_MASK 0x000ff
#define APIC_ICR2 0x310
#define GET_XAPIC_DEST_FIELD(x) (((x) >> 24) & 0xffu)
#define SET_XAPIC_DEST_FIELD(x) ((x) << 24)
#define APIC_LVTT 0x320
#define APIC_LVTTHMR 0x330
#define APIC_LVTPC 0x340
#define APIC_LVT0 0x350
#define APIC_LVT1 0x360
#define APIC_LVTERR 0x370
#define APIC_TMICT 0x380
#define APIC_TMCCT 0x390
#define APIC_TDCR 0x3e0
#define APIC_SELF_IPI 0x3f0
#define APIC_EFEAT 0x400
#define APIC_ECTRL 0x410
#define APIC_EILVTn(n) (0x500 + 0x10 * (n))
#define APIC_EILVT_NR_MAX 4
#define APIC_EILVT_MASKED (1 << 16)

/* An LVT entry. */
#define APIC_LVT_VECTOR_MASK 0xffu
#define APIC_MODE_FIXED 0x0
#define APIC_MODE_NMI 0x4
#define APIC_MODE_EXTINT 0x7
#define SET_APIC_DELIVERY_MODE(x, y) (((x) & ~0x700u) | ((y) << 8))
#define GET_APIC_DELIVERY_MODE(x) (((x) >> 8) & 0x7u)
#define APIC_SEND_PENDING (1 << 12)
#define APIC_INPUT_POLARITY (1 << 13)
#define APIC_LVT_REMOTE_IRR (1 << 14)
#define APIC_LVT_LEVEL_TRIGGER (1 << 15)
#define APIC_LVT_MASKED (1 << 16)
#define APIC_LVT_TIMER_ONESHOT (0 << 17)
#define APIC_LVT_TIMER_PERIODIC (1 << 17)
#define APIC_LVT_TIMER_TSCDEADLINE (2 << 17)
#define APIC_LVT_TIMER_MODE_MASK (3 << 17)
#define APIC_LVT_TIMER_BASE_MASK (0x3 << 18)
#define GET_APIC_TIMER_BASE(x) (((x) >> 18) & 0x3)
#define SET_APIC_TIMER_BASE(x) ((x) << 18)
#define APIC_TIMER_BASE_CLKIN 0x0
#define APIC_TIMER_BASE_TMBASE 0x1
#define APIC_TIMER_BASE_DIV 0x2

/* The divide configuration register: bits 0, 1 and 3 select the divider. */
#define APIC_TDR_DIV_TMBASE (1 << 2)
#define APIC_TDR_DIV_1 0xb
#define APIC_TDR_DIV_2 0x0
#define APIC_TDR_DIV_4 0x1
#define APIC_TDR_DIV_8 0x2
#define APIC_TDR_DIV_16 0x3
#define APIC_TDR_DIV_32 0x8
#define APIC_TDR_DIV_64 0x9
#define APIC_TDR_DIV_128 0xa
#define APIC_DIVISOR 16
#define TSC_DIVISOR 8

/* Extended APIC feature register (AMD): number of extended LVT entries. */
#define APIC_EXT_SPACE_ENTRIES(x) (((x) >> 16) & 0xffu)

/* Model-specific registers of the local APIC. */
#define MSR_IA32_APICBASE 0x0000001b
#define MSR_IA32_APICBASE_BSP (1UL << 8)
#define MSR_IA32_APICBASE_EXTD (1UL << 10)
#define MSR_IA32_APICBASE_ENABLE (1UL << 11)
#define MSR_IA32_APICBASE_BASE (0xfffffUL << 12)
#define MSR_IA32_TSC_DEADLINE 0x000006e0
#define MSR_IA32_ARCH_CAPABILITIES 0x0000010a
#define ARCH_CAP_XAPIC_DISABLE (1UL << 21)
#define MSR_IA32_XAPIC_DISABLE_STATUS 0x000000bd
#define LEGACY_XAPIC_DISABLED (1UL << 0)

/* x2APIC MSRs used by name. */
#define X2APIC_ID_MSR (APIC_BASE_MSR + (APIC_ID >> 4))   /* 0x802 */
#define X2APIC_LVR_MSR (APIC_BASE_MSR + (APIC_LVR >> 4)) /* 0x803 */
#define X2APIC_EOI_MSR (APIC_BASE_MSR + (APIC_EOI >> 4)) /* 0x80b */
#define X2APIC_ICR_MSR (APIC_BASE_MSR + (APIC_ICR >> 4)) /* 0x830 */
#define X2APIC_SELF_IPI_MSR (APIC_BASE_MSR + (APIC_SELF_IPI >> 4))

#define BAD_APICID 0xffffu
#define XAPIC_DEST_CPUS_SHIFT 4
#define XAPIC_DEST_CLUSTER_MASK 0xf0u

#ifdef __cplusplus
#include <zorvo/types.h>

static_assert(APIC_REG_TO_MSR(APIC_ICR) == 0x830, "x2APIC ICR MSR");
static_assert(APIC_REG_TO_MSR(APIC_EOI) == 0x80b, "x2APIC EOI MSR");
static_assert(APIC_REG_TO_MSR(APIC_SELF_IPI) == 0x83f, "x2APIC self-IPI MSR");
static_assert(APIC_EILVTn(3) == 0x530, "the last extended LVT entry");
static_assert((APIC_LVT_TIMER_PERIODIC | 0xec) == 0x200ec, "periodic timer LVT");
static_assert((APIC_LVT_TIMER_TSCDEADLINE | 0xec) == 0x400ec, "deadline timer LVT");

/* Destination modes as the interrupt-source side (IO-APIC entries, MSI) encodes them. */
enum apic_delivery_modes {
	APIC_DELIVERY_MODE_FIXED = 0,
	APIC_DELIVERY_MODE_LOWESTPRIO = 1,
	APIC_DELIVERY_MODE_SMI = 2,
	APIC_DELIVERY_MODE_NMI = 4,
	APIC_DELIVERY_MODE_INIT = 5,
	APIC_DELIVERY_MODE_EXTINT = 7,
};

/* One LVT entry, as a view of its 32-bit register value. */
union apic_lvt_entry {
	u32 raw;
	struct {
		u32 vector : 8;
		u32 delivery_mode : 3;
		u32 reserved_0 : 1;
		u32 delivery_status : 1;
		u32 active_low : 1;
		u32 remote_irr : 1;
		u32 is_level : 1;
		u32 masked : 1;
		u32 timer_mode : 2;
		u32 reserved_1 : 13;
	};
};
static_assert(sizeof(union apic_lvt_entry) == 4, "an LVT entry is one register");
#endif
