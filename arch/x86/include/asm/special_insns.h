/* Control registers, CPUID and MSR access: the privileged instructions in small inline helpers. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#ifdef ZORVO_HOST
/* Host tests run as user programs and play the processor themselves (tests/host/env/fake_cpu.cpp):
 * control registers and MSRs are theirs to set and inspect; an absent MSR faults (-EIO). */
__BEGIN_C
unsigned long zorvo_host_read_cr(int cr);
void zorvo_host_write_cr(int cr, unsigned long val);
int zorvo_host_rdmsr(u32 msr, u64 *val);
int zorvo_host_wrmsr(u32 msr, u64 val);
__END_C
static inline unsigned long read_cr0(void) { return zorvo_host_read_cr(0); }
static inline void write_cr0(unsigned long v) { zorvo_host_write_cr(0, v); }
static inline unsigned long read_cr2(void) { return zorvo_host_read_cr(2); }
static inline unsigned long __read_cr3(void) { return zorvo_host_read_cr(3); }
static inline void write_cr3(unsigned long v) { zorvo_host_write_cr(3, v); }
static inline unsigned long __read_cr4(void) { return zorvo_host_read_cr(4); }
static inline void __write_cr4(unsigned long v) { zorvo_host_write_cr(4, v); }
#else
static inline unsigned long read_cr0(void) { unsigned long v; asm volatile("mov %%cr0,%0" : "=r"(v)); return v; }
static inline void write_cr0(unsigned long v) { asm volatile("mov %0,%%cr0" ::"r"(v) : "memory"); }
static inline unsigned long read_cr2(void) { unsigned long v; asm volatile("mov %%cr2,%0" : "=r"(v)); return v; }
static inline unsigned long __read_cr3(void) { unsigned long v; asm volatile("mov %%cr3,%0" : "=r"(v)); return v; }
static inline void write_cr3(unsigned long v) { asm volatile("mov %0,%%cr3" ::"r"(v) : "memory"); }
static inline unsigned long __read_cr4(void) { unsigned long v; asm volatile("mov %%cr4,%0" : "=r"(v)); return v; }
static inline void __write_cr4(unsigned long v) { asm volatile("mov %0,%%cr4" ::"r"(v) : "memory"); }

#endif

static inline void native_cpuid(u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	asm volatile("cpuid" : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx) : "0"(*eax), "2"(*ecx) : "memory");
}
static inline u32 cpuid_eax(u32 op) { u32 a = op, b, c = 0, d; native_cpuid(&a, &b, &c, &d); return a; }
static inline u32 cpuid_edx(u32 op) { u32 a = op, b, c = 0, d; native_cpuid(&a, &b, &c, &d); return d; }

#ifdef ZORVO_HOST
static inline u64 native_read_msr(u32 msr)
{
	u64 v = 0;
	zorvo_host_rdmsr(msr, &v);
	return v;
}
static inline void native_write_msr(u32 msr, u64 val) { zorvo_host_wrmsr(msr, val); }
#else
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
#endif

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

/* Drop this CPU's translation of one address (global entries included). */
#ifdef ZORVO_HOST
static inline void __invlpg(unsigned long addr) { (void)addr; }
#else
static inline void __invlpg(unsigned long addr) { asm volatile("invlpg (%0)" ::"r"(addr) : "memory"); }
#endif

/* Segment registers, LKGS and debug registers; the host process keeps its own. */
#ifdef ZORVO_HOST
#define loadsegment(seg, value) ((void)(value))
#define savesegment(seg, value) ((value) = 0)
static inline void native_lkgs_insn(u16 sel) { (void)sel; }
static inline void native_set_debugreg(int reg, unsigned long val) { (void)reg, (void)val; }
#else
#define loadsegment(seg, value) asm volatile("mov %0, %%" #seg : : "r"(value) : "memory")
#define savesegment(seg, value) asm volatile("mov %%" #seg ", %k0" : "=r"(value) : : "memory")
/* LKGS r/m16 (F2 0F 00 /6): load the selector into the inactive GS base. */
static inline void native_lkgs_insn(u16 sel) { asm volatile(".byte 0xf2, 0x0f, 0x00, 0xf0" : : "a"(sel) : "memory"); }
static inline void native_set_debugreg(int reg, unsigned long val)
{
	switch (reg) {
	case 0: asm volatile("mov %0, %%db0" : : "r"(val)); break;
	case 1: asm volatile("mov %0, %%db1" : : "r"(val)); break;
	case 2: asm volatile("mov %0, %%db2" : : "r"(val)); break;
	case 3: asm volatile("mov %0, %%db3" : : "r"(val)); break;
	case 6: asm volatile("mov %0, %%db6" : : "r"(val)); break;
	case 7: asm volatile("mov %0, %%db7" : : "r"(val)); break;
	}
}
#endif
