/* The idle loop: what a CPU runs when nothing else is runnable. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/cpuhotplug.h>

/* The idle text: where an idle CPU's program counter lies (the NMI backtrace skips such CPUs). */
#define __cpuidle __section(".cpuidle.text") noinline


__BEGIN_C
extern int idle_force_poll;
extern char __cpuidle_text_start[], __cpuidle_text_end[];

void __noreturn cpu_startup_entry(enum cpuhp_state state);
void do_idle(void);
void cpu_idle_poll_ctrl(bool enable);
void default_idle_call(void);
bool cpu_in_idle(unsigned long pc);
void sched_idle_set_state(void *idle_state);
void play_idle_precise(u64 duration_ns, u64 latency_ns);
__END_C
