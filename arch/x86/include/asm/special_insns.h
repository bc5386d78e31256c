/* Control registers, CPUID and MSR access: the privileged instructions in small inline helpers. */
#pragma once
#include <zorvo/types.h>

static inline unsigned long read_cr0(void) { unsigned long v; asm volatile("mov %%cr0,%0" : "=r"(v)); return v; }
static inline void write_cr0(unsigned long v) { asm volatile("mov %0,%%cr0" ::"r"(v) : "memory"); }
static inline unsigned long read_cr2(void) { unsigned long v; asm volatile("mov %%cr2,%0" : "=r"(v)); return v; }
static inline unsigned long __read_cr3(void) { unsigned long v; asm volatile("mov %%cr3,%0" : "=r"(v)); return v; }
static inline void write_cr3(unsigned long v) { asm volatile("mov %0,%%cr3" ::"r"(v) : "memory"); }
static inline unsigned long __read_cr4(void) { unsigned long v; asm volatile("mov %%cr4,%0" : "=r"(v)); return v; }
static inline void __write_cr4(unsigned long v) { asm volatile("mov %0,%%cr4" ::"r"(v) : "memory"); }

static inline void native_cpuid(u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	asm volatile("cpuid" : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx) : "0"(*eax), "2"(*ecx) : "memory");
}
static inline u32 cpuid_eax(u32 op) { u32 a = op, b, c = 0, d; native_cpuid(&a, &b, &c, &d); return a; }
static inline u32 cpuid_edx(u32 op) { u32 a = op, b, c = 0, d; native_cpuid(&a, &b, &c, &d); return d; }

static inline u64 native_read_msr(u32 msr)
{
	u32 lo, hi;
	asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
	return ((u64)hi << 32) | lo;
}
static inline void native_write_msr(u32 msr, u64 val)
{
	asm volatile("wrmsr" ::"c"(msr), "a"((u32)val), "d"((u32)(val >> 32)) : "memory");
}

/* The time-stamp counter. */
static inline u64 rdtsc(void)
{
	u32 lo, hi;
	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}
/* The same, read only once every earlier instruction has completed. */
static inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi) : : "memory");
	return ((u64)hi << 32) | lo;
}
static inline void native_halt(void) { asm volatile("hlt" ::: "memory"); }
static inline void cpu_relax(void) { asm volatile("pause" ::: "memory"); }
static inline void __flush_tlb_all_pge(void)
{
	unsigned long cr4 = __read_cr4();
	__write_cr4(cr4 ^ (1UL << 7));
	__write_cr4(cr4);
}
