/*
 * The x86 vector space: 0-31 exceptions, 0x20 up to the first system vector for external
 * interrupts handed out by the vector matrix (legacy interrupts 0-15 at 0x30-0x3f on the boot
 * CPU), and the system vectors at the top. Plain macros: the entry code's assembly uses them too.
 */
#pragma once

#define NR_VECTORS 256
#define NMI_VECTOR 0x02
#define FIRST_EXTERNAL_VECTOR 0x20

/* Legacy ISA interrupt n arrives on vector 0x30 + n on the boot CPU. */
#define ISA_IRQ_VECTOR(irq) (0x30 + (irq))
#define IRQ0_VECTOR ISA_IRQ_VECTOR(0)
#define NR_LEGACY_IRQS 16
#define NR_IRQS_LEGACY NR_LEGACY_IRQS

#define SPURIOUS_APIC_VECTOR 0xff
#define ERROR_APIC_VECTOR 0xfe
#define RESCHEDULE_VECTOR 0xfd
#define CALL_FUNCTION_VECTOR 0xfc
#define CALL_FUNCTION_SINGLE_VECTOR 0xfb
#define THERMAL_APIC_VECTOR 0xfa
#define THRESHOLD_APIC_VECTOR 0xf9
#define REBOOT_VECTOR 0xf8
#define X86_PLATFORM_IPI_VECTOR 0xf7
#define IRQ_WORK_VECTOR 0xf6
#define DEFERRED_ERROR_VECTOR 0xf4
#define HYPERVISOR_CALLBACK_VECTOR 0xf3
#define POSTED_INTR_VECTOR 0xf2
#define POSTED_INTR_WAKEUP_VECTOR 0xf1
#define POSTED_INTR_NESTED_VECTOR 0xf0
/* An interrupt that holds only a reservation, or a managed one that is shut down, points here. */
#define MANAGED_IRQ_SHUTDOWN_VECTOR 0xef
#define HYPERV_REENLIGHTENMENT_VECTOR 0xee
#define HYPERV_STIMER0_VECTOR 0xed
#define LOCAL_TIMER_VECTOR 0xec

/* The first vector reserved for system use; hypervisor guest vectors start here too. */
#define FIRST_SYSTEM_VECTOR 0xeb
#define NR_EXTERNAL_VECTORS (FIRST_SYSTEM_VECTOR - FIRST_EXTERNAL_VECTOR)
#define NR_SYSTEM_VECTORS (NR_VECTORS - FIRST_SYSTEM_VECTOR)

/* The columns the vector matrix may hand out: [FIRST_EXTERNAL_VECTOR, FIRST_SYSTEM_VECTOR). */
#define CPU_VECTOR_LIMIT FIRST_SYSTEM_VECTOR
