/*
 * The High Precision Event Timer: its register block, the boot-time state the firmware tables and
 * the command line fill in, and the clock and RTC-emulation entry points.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/irqreturn.h>

/* Size of the memory-mapped register block. */
#define HPET_MMAP_SIZE 1024


/* Register offsets from the base; every access is a single 32-bit read or write. */
#define HPET_ID 0x000
#define HPET_PERIOD 0x004
#define HPET_CFG 0x010
#define HPET_STATUS 0x020
#define HPET_COUNTER 0x0f0
#define HPET_COUNTER_HI 0x0f4

/* Channel n's registers. */
#define HPET_Tn_CFG(n) (0x100 + 0x20 * (n))
#define HPET_Tn_CFG_HI(n) (0x104 + 0x20 * (n))
#define HPET_Tn_CMP(n) (0x108 + 0x20 * (n))
#define HPET_Tn_ROUTE(n) (0x110 + 0x20 * (n))
#define HPET_T0_CFG HPET_Tn_CFG(0)
#define HPET_T0_CMP HPET_Tn_CMP(0)
#define HPET_T1_CFG HPET_Tn_CFG(1)
#define HPET_T1_CMP HPET_Tn_CMP(1)

static_assert(HPET_Tn_CFG(0) == 0x100 && HPET_Tn_CMP(0) == 0x108 && HPET_Tn_ROUTE(0) == 0x110,
              "channel 0's registers follow the general block");
static_assert(HPET_Tn_CFG(1) - HPET_Tn_CFG(0) == 0x20, "channels are 32 bytes apart");
static_assert(HPET_Tn_ROUTE(23) + 8 <= HPET_MMAP_SIZE, "the channels a 1 KiB block can hold fit in it");

/* Capabilities and ID (offset 0x000). */
#define HPET_ID_NUMBER 0x00001f00
#define HPET_ID_NUMBER_SHIFT 8
#define HPET_ID_LEGSUP 0x00008000

/* General configuration (offset 0x010). */
#define HPET_CFG_ENABLE 0x001
#define HPET_CFG_LEGACY 0x002

/* Channel configuration (low word). */
#define HPET_TN_LEVEL 0x0002
#define HPET_TN_ENABLE 0x0004
#define HPET_TN_PERIODIC 0x0008
#define HPET_TN_PERIODIC_CAP 0x0010
#define HPET_TN_64BIT_CAP 0x0020
#define HPET_TN_SETVAL 0x0040
#define HPET_TN_32BIT 0x0100
#define HPET_TN_ROUTE 0x3e00
#define HPET_TN_ROUTE_SHIFT 9
#define HPET_TN_FSB 0x4000
#define HPET_TN_FSB_CAP 0x8000

/* The channel-configuration bits that have a meaning; anything else is reported at boot. */
#define HPET_TN_KNOWN_BITS 0xff3e

/* The period's accepted range in femtoseconds (0.1 ns to 100 ns per tick). */
#define HPET_MIN_PERIOD 100000UL
#define HPET_MAX_PERIOD 100000000UL

/* Emulated RTC interrupt kinds (the CMOS clock's own interrupt-flag bits). */
#define RTC_UIE 0x10 /* update */
#define RTC_AIE 0x20 /* alarm */
#define RTC_PIE 0x40 /* periodic */
#define RTC_IRQF 0x80 /* an interrupt is pending */

/* Frequency of the emulated periodic interrupt when nothing else is set. */
#define DEFAULT_RTC_INT_FREQ 64
#define DEFAULT_RTC_SHIFT 6

/* What a channel is used for. */
enum hpet_mode {
	HPET_MODE_UNUSED = 0,
	HPET_MODE_LEGACY = 1,
	HPET_MODE_CLOCKEVT = 2,
	HPET_MODE_DEVICE = 3,
};

/* The RTC driver's handler of emulated interrupts: (flags of the interrupt kinds, its device). */
typedef void (*rtc_irq_handler)(int interrupt, void *cookie);

__BEGIN_C
/* Physical address of the register block, from the firmware's HPET table or a chipset quirk. */
extern unsigned long hpet_address;
/* Set by "nohpet", "hpet=disable" or the package-C10 check. */
extern bool boot_hpet_disable;
/* "hpet=force": use the HPET despite a known fault. */
extern bool hpet_force_user;
/* Set by chipset quirks where the channels' MSI delivery is broken. */
extern bool hpet_msi_disable;

u32 hpet_readl(unsigned int a);
bool hpet_enable(void);
void hpet_disable(void);
int is_hpet_enabled(void);

int hpet_register_irq_handler(rtc_irq_handler handler);
void hpet_unregister_irq_handler(rtc_irq_handler handler);
int hpet_rtc_timer_init(void);
int hpet_mask_rtc_irq_bit(unsigned long bit_mask);
int hpet_set_rtc_irq_bit(unsigned long bit_mask);
int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec);
int hpet_set_periodic_freq(unsigned long freq);
int hpet_rtc_dropped_irq(void);
/* The interrupt handler the RTC driver requests on its line when the HPET emulates it. */
irqreturn_t hpet_rtc_interrupt(int irq, void *dev_id);
__END_C
