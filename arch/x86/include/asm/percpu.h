/*
 * x86 this-CPU operations: one instruction each, addressed through the GS segment whose
 * base is the running CPU's per-CPU offset. No lock prefix: only the owning CPU writes its
 * copy, and a single instruction cannot be split by an interrupt.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>

__BEGIN_C
/* This CPU's own per-CPU offset, kept in its area (so GS:this_cpu_off reads it). */
DECLARE_PER_CPU_READ_MOSTLY(unsigned long, this_cpu_off);
/* True when the processor has the 16-byte compare-and-exchange. */
extern bool percpu_has_cmpxchg16b;
__END_C

#ifndef ZORVO_HOST

#define PER_CPU_SECTION(sec) PER_CPU_BASE_SECTION sec

#define PERCPU_OP_SIZES(T) static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8)

template <typename T>
static __always_inline T percpu_op_read(const T *p)
{
	PERCPU_OP_SIZES(T);
	T v;
	if constexpr (sizeof(T) == 1)
		asm volatile("movb %%gs:(%1), %0" : "=q"(v) : "r"(p) : "memory");
	else if constexpr (sizeof(T) == 2)
		asm volatile("movw %%gs:(%1), %0" : "=r"(v) : "r"(p) : "memory");
	else if constexpr (sizeof(T) == 4)
		asm volatile("movl %%gs:(%1), %0" : "=r"(v) : "r"(p) : "memory");
	else
		asm volatile("movq %%gs:(%1), %0" : "=r"(v) : "r"(p) : "memory");
	return v;
}

template <typename T>
static __always_inline void percpu_op_write(T *p, T v)
{
	PERCPU_OP_SIZES(T);
	if constexpr (sizeof(T) == 1)
		asm volatile("movb %1, %%gs:(%0)" : : "r"(p), "qi"(v) : "memory");
	else if constexpr (sizeof(T) == 2)
		asm volatile("movw %1, %%gs:(%0)" : : "r"(p), "ri"(v) : "memory");
	else if constexpr (sizeof(T) == 4)
		asm volatile("movl %1, %%gs:(%0)" : : "r"(p), "ri"(v) : "memory");
	else
		asm volatile("movq %1, %%gs:(%0)" : : "r"(p), "re"(v) : "memory");
}

template <typename T>
static __always_inline void percpu_op_add(T *p, T v)
{
	PERCPU_OP_SIZES(T);
	if constexpr (sizeof(T) == 1)
		asm volatile("addb %1, %%gs:(%0)" : : "r"(p), "qi"(v) : "memory", "cc");
	else if constexpr (sizeof(T) == 2)
		asm volatile("addw %1, %%gs:(%0)" : : "r"(p), "ri"(v) : "memory", "cc");
	else if constexpr (sizeof(T) == 4)
		asm volatile("addl %1, %%gs:(%0)" : : "r"(p), "ri"(v) : "memory", "cc");
	else
		asm volatile("addq %1, %%gs:(%0)" : : "r"(p), "re"(v) : "memory", "cc");
}

template <typename T>
static __always_inline T percpu_op_cmpxchg(T *p, T oval, T nval)
{
	PERCPU_OP_SIZES(T);
	T prev;
	if constexpr (sizeof(T) == 1)
		asm volatile("cmpxchgb %2, %%gs:(%1)" : "=a"(prev) : "r"(p), "q"(nval), "0"(oval) : "memory", "cc");
	else if constexpr (sizeof(T) == 2)
		asm volatile("cmpxchgw %2, %%gs:(%1)" : "=a"(prev) : "r"(p), "r"(nval), "0"(oval) : "memory", "cc");
	else if constexpr (sizeof(T) == 4)
		asm volatile("cmpxchgl %2, %%gs:(%1)" : "=a"(prev) : "r"(p), "r"(nval), "0"(oval) : "memory", "cc");
	else
		asm volatile("cmpxchgq %2, %%gs:(%1)" : "=a"(prev) : "r"(p), "r"(nval), "0"(oval) : "memory", "cc");
	return prev;
}

template <typename T>
static __always_inline T percpu_op_xchg(T *p, T v)
{
	PERCPU_OP_SIZES(T);
	/* xchg with memory locks the bus; a cmpxchg loop on the local copy does not need to. */
	T old = percpu_op_read(p);
	for (;;) {
		T seen = percpu_op_cmpxchg(p, old, v);
		if (seen == old)
			return old;
		old = seen;
	}
}

__BEGIN_C
/* The same exchange for processors without the instruction, with interrupts held off. */
bool this_cpu_try_cmpxchg128_emu(u128 *p, u128 *ovalp, u128 nval);
__END_C

template <typename T>
static __always_inline bool percpu_op_try_cmpxchg128(T *p, u128 *ovalp, u128 nval)
{
	static_assert(sizeof(T) == 16);
	if (unlikely(!percpu_has_cmpxchg16b))
		return this_cpu_try_cmpxchg128_emu((u128 *)p, ovalp, nval);
	u64 lo = (u64)*ovalp, hi = (u64)(*ovalp >> 64);
	bool ok;
	asm volatile("cmpxchg16b %%gs:(%[p])"
	             : "=@ccz"(ok), "+a"(lo), "+d"(hi)
	             : [p] "r"(p), "b"((u64)nval), "c"((u64)(nval >> 64))
	             : "memory");
	if (!ok)
		*ovalp = ((u128)hi << 64) | lo;
	return ok;
}

template <typename T>
static __always_inline u128 percpu_op_cmpxchg128(T *p, u128 oval, u128 nval)
{
	percpu_op_try_cmpxchg128(p, &oval, nval);
	return oval;
}

/* The running CPU's offset, read from its own area. */
static __always_inline unsigned long __my_cpu_offset(void)
{
	return percpu_op_read(&this_cpu_off);
}

/* The static per-CPU section, as the linker laid it out. */
#define pcpu_static_size() ((size_t)(__per_cpu_end - __per_cpu_start))
#define pcpu_static_image() ((const void *)__per_cpu_load)
#define pcpu_section_start() ((unsigned long)__per_cpu_start)

#else /* ZORVO_HOST: per-CPU pointers are plain pointers plus the posing CPU's offset */

/*
 * A host thread poses as CPU zorvo_host_cpu (0 unless a test says otherwise). Every static per-CPU
 * variable of a host program sits in one section whose bounds the linker gives, so a test can lay
 * out one copy of it per CPU it simulates (tests/host/env/percpu.cpp).
 */
#define PER_CPU_SECTION(sec) "zorvo_host_percpu"
__BEGIN_C
extern __thread unsigned int zorvo_host_cpu;
extern char __start_zorvo_host_percpu[], __stop_zorvo_host_percpu[];
__END_C

static inline unsigned long __my_cpu_offset(void) { return __per_cpu_offset[zorvo_host_cpu]; }

template <typename T> static inline T *percpu_host_ptr(T *p) { return SHIFT_PERCPU_PTR(p, __my_cpu_offset()); }
template <typename T> static inline T percpu_op_read(const T *p) { return *percpu_host_ptr(p); }
template <typename T> static inline void percpu_op_write(T *p, T v) { *percpu_host_ptr(p) = v; }
template <typename T> static inline void percpu_op_add(T *p, T v) { *percpu_host_ptr(p) += v; }
template <typename T> static inline T percpu_op_xchg(T *p, T v)
{
	T old = *percpu_host_ptr(p);
	*percpu_host_ptr(p) = v;
	return old;
}
template <typename T> static inline T percpu_op_cmpxchg(T *p, T oval, T nval)
{
	T old = *percpu_host_ptr(p);
	if (old == oval)
		*percpu_host_ptr(p) = nval;
	return old;
}
template <typename T> static inline bool percpu_op_try_cmpxchg128(T *p, u128 *ovalp, u128 nval)
{
	static_assert(sizeof(T) == 16);
	u128 *q = (u128 *)percpu_host_ptr(p);
	if (*q == *ovalp) {
		*q = nval;
		return true;
	}
	*ovalp = *q;
	return false;
}
template <typename T> static inline u128 percpu_op_cmpxchg128(T *p, u128 oval, u128 nval)
{
	percpu_op_try_cmpxchg128(p, &oval, nval);
	return oval;
}

/* The static per-CPU section: host tests have no linker-made one and describe their own (its size
 * and initial image; it starts at 0 like the real one). */
__BEGIN_C
extern size_t pcpu_host_static_size;
extern const void *pcpu_host_static_image;
__END_C
#define pcpu_static_size() (pcpu_host_static_size)
#define pcpu_static_image() (pcpu_host_static_image)
#define pcpu_section_start() (0UL)

#endif
