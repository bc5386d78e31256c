// Busy-wait delays on x86: an aligned decrement loop until the TSC's frequency is known, then TSC
// cycles, or a halting wait (TPAUSE, MWAITX) that lets the core rest until a TSC deadline.
#include <zorvo/init.h>
#include <zorvo/delay.h>
#include <zorvo/jiffies.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/preempt.h>
#include <zorvo/smp.h>
#include <asm/delay.h>
#include <asm/processor.h>
#include <asm/special_insns.h>

static void delay_loop(u64 loops);
static void delay_tsc(u64 cycles);
static void delay_halt(u64 cycles);
static void delay_halt_tpause(u64 start, u64 cycles);
static void delay_halt_mwaitx(u64 start, u64 cycles);

// Chosen during boot, before other CPUs run, and read-only afterwards.
static void (*delay_fn)(u64) = delay_loop;
static void (*delay_halt_fn)(u64 start, u64 cycles);

// The loop is entered through an aligned jump so that it starts on the same 16-byte boundary
// whatever the caller's alignment, which keeps one iteration's cost the same on every call.
static void delay_loop(u64 __loops)
{
	unsigned long loops = (unsigned long)__loops;
	asm volatile("	test %0,%0	\n"
	             "	jz 3f		\n"
	             "	jmp 1f		\n"
	             ".align 16		\n"
	             "1:	jmp 2f		\n"
	             ".align 16		\n"
	             "2:	dec %0		\n"
	             "	jnz 2b		\n"
	             "3:	dec %0		\n"
	             : "+a"(loops)
	             :);
}

// TSCs are per CPU: a task moved to another CPU counts what it already waited and starts a new
// count on its new CPU, so the total is never shorter than asked.
static void delay_tsc(u64 cycles)
{
	preempt_disable();
	int cpu = (int)smp_processor_id();
	u64 bclock = rdtsc_ordered();
	for (;;) {
		u64 now = rdtsc_ordered();
		if (now - bclock >= cycles)
			break;
		preempt_enable();
		cpu_relax();
		preempt_disable();
		if (cpu != (int)smp_processor_id()) {
			cycles -= now - bclock;
			cpu = (int)smp_processor_id();
			bclock = rdtsc_ordered();
		}
	}
	preempt_enable();
}

// TPAUSE with a deadline; state 0 is the deeper light sleep (C0.2). It may return early on an
// interrupt or the processor's own wait limit, which delay_halt allows for.
static void delay_halt_tpause(u64 start, u64 cycles)
{
	u64 until = start + cycles;
	u32 eax = (u32)until, edx = (u32)(until >> 32);
	u32 state = 0;
	// TPAUSE %ecx (66 0F AE F1): not every assembler knows the mnemonic.
	asm volatile(".byte 0x66, 0x0f, 0xae, 0xf1" : : "c"(state), "d"(edx), "a"(eax));
}

// MONITORX on this CPU's task-state segment (rarely written, so a wake-up by a store is rare),
// then MWAITX with its timer: hint 0xf0 keeps out of deep C-states, ECX bit 1 enables the timer.
static void delay_halt_mwaitx(u64 start, u64 cycles)
{
	(void)start;
	u64 timeout = cycles < 0xffffffffULL ? cycles : 0xffffffffULL;
	const void *addr = &cpu_tss_rw;
	// MONITORX: 0F 01 FA (rAX = address, ECX = extensions, EDX = hints).
	asm volatile(".byte 0x0f, 0x01, 0xfa" : : "a"(addr), "c"(0), "d"(0));
	// MWAITX: 0F 01 FB (EAX = hints, ECX = extensions, EBX = timeout).
	asm volatile(".byte 0x0f, 0x01, 0xfb" : : "a"(0xf0), "b"((u32)timeout), "c"(0x2));
}

static void delay_halt(u64 __cycles)
{
	u64 cycles = __cycles;
	// A zero timeout would make MWAITX wait with no limit at all.
	if (!cycles)
		return;
	u64 start = rdtsc_ordered();
	for (;;) {
		delay_halt_fn(start, cycles);
		u64 end = rdtsc_ordered();
		if (cycles <= end - start)
			break;
		cycles -= end - start;
		start = end;
	}
}

extern "C" void __init use_tsc_delay(void)
{
	if (delay_fn == delay_loop)
		delay_fn = delay_tsc;
}

extern "C" void __init use_tpause_delay(void)
{
	delay_halt_fn = delay_halt_tpause;
	delay_fn = delay_halt;
}

extern "C" void use_mwaitx_delay(void)
{
	delay_halt_fn = delay_halt_mwaitx;
	delay_fn = delay_halt;
}

extern "C" int read_current_timer(unsigned long *timer_val)
{
	if (delay_fn == delay_tsc) {
		*timer_val = rdtsc();
		return 0;
	}
	return -1;
}

extern "C" void __delay(unsigned long loops)
{
	delay_fn(loops);
}

// loops = xloops * lpj * HZ / 2^32, as one 32 x 32-bit product: (xloops * 4) and (lpj * HZ / 4)
// keep both factors within 32 bits for every delay up to MAX_UDELAY_MS.
extern "C" void __const_udelay(unsigned long xloops)
{
	unsigned long lpj = this_cpu_read(cpu_loops_per_jiffy);
	if (!lpj)
		lpj = loops_per_jiffy;
	u64 a = (u32)(xloops * 4);
	u64 b = (u32)(lpj * (HZ / 4));
	__delay(((a * b) >> 32) + 1);
}

extern "C" void __udelay(unsigned long usecs)
{
	__const_udelay(usecs * UDELAY_MULT);
}

extern "C" void __ndelay(unsigned long nsecs)
{
	__const_udelay(nsecs * NDELAY_MULT);
}
