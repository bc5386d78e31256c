/*
 * Per-CPU variables: how they are defined, how one CPU's copy is addressed, and the
 * operations on the running CPU's copy.
 *
 * The static per-CPU section of the image is linked at address 0, so a per-CPU variable's
 * address is its offset inside every CPU's area; CPU n's copy lives at that offset plus
 * __per_cpu_offset[n]. The running CPU reaches its own copy through the GS segment, whose
 * base is that CPU's offset, so every this-CPU operation is one instruction and cannot be
 * torn by an interrupt on the same CPU. Per-CPU variables are never touched directly: only
 * through these macros (a direct access does not even link, the address being near 0).
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define NR_CPUS 512

/* Marks a pointer as a per-CPU pointer (an offset into every CPU's area). */
#define __percpu

#define PER_CPU_BASE_SECTION ".data..percpu"
#define DECLARE_PER_CPU_SECTION(type, name, sec) extern __typeof__(type) name
/* PER_CPU_SECTION(sec) names the output section (asm/percpu.h). */
#define DEFINE_PER_CPU_SECTION(type, name, sec) __section(PER_CPU_SECTION(sec)) __typeof__(type) name

#define DECLARE_PER_CPU(type, name) DECLARE_PER_CPU_SECTION(type, name, "")
#define DEFINE_PER_CPU(type, name) DEFINE_PER_CPU_SECTION(type, name, "")
/* Placed at the very start of the area (its offset is fixed). */
#define DEFINE_PER_CPU_FIRST(type, name) DEFINE_PER_CPU_SECTION(type, name, "..first")
#define DECLARE_PER_CPU_ALIGNED(type, name) DECLARE_PER_CPU_SECTION(type, name, "..shared_aligned")
#define DEFINE_PER_CPU_ALIGNED(type, name) \
	DEFINE_PER_CPU_SECTION(type, name, "..shared_aligned") __aligned(64)
#define DECLARE_PER_CPU_PAGE_ALIGNED(type, name) DECLARE_PER_CPU_SECTION(type, name, "..page_aligned")
#define DEFINE_PER_CPU_PAGE_ALIGNED(type, name) \
	DEFINE_PER_CPU_SECTION(type, name, "..page_aligned") __aligned(4096)
#define DECLARE_PER_CPU_READ_MOSTLY(type, name) DECLARE_PER_CPU_SECTION(type, name, "..read_mostly")
#define DEFINE_PER_CPU_READ_MOSTLY(type, name) DEFINE_PER_CPU_SECTION(type, name, "..read_mostly")

__BEGIN_C
/* Per CPU: what to add to a per-CPU pointer to reach that CPU's copy. */
extern unsigned long __per_cpu_offset[NR_CPUS];
/* The static section: start (0), end (= its size) and where its initial image lies. */
extern char __per_cpu_start[], __per_cpu_end[], __per_cpu_load[];
__END_C

#define per_cpu_offset(cpu) (__per_cpu_offset[(cpu)])
#define SHIFT_PERCPU_PTR(ptr, off) ((__typeof__(ptr))((unsigned long)(ptr) + (unsigned long)(off)))
/* CPU cpu's copy of the object behind a per-CPU pointer. */
#define per_cpu_ptr(ptr, cpu) SHIFT_PERCPU_PTR((ptr), per_cpu_offset(cpu))
#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), (cpu)))

#include <asm/percpu.h>

/* The running CPU's copy: the caller keeps itself on this CPU (interrupts or preemption off). */
#define raw_cpu_ptr(ptr) SHIFT_PERCPU_PTR((ptr), __my_cpu_offset())
#define this_cpu_ptr(ptr) raw_cpu_ptr(ptr)

/* Single-instruction operations on the running CPU's copy of an lvalue. */
#define this_cpu_read(pcp) percpu_op_read(&(pcp))
#define this_cpu_write(pcp, val) percpu_op_write(&(pcp), (__typeof__(pcp))(val))
#define this_cpu_add(pcp, val) percpu_op_add(&(pcp), (__typeof__(pcp))(val))
#define this_cpu_sub(pcp, val) percpu_op_add(&(pcp), (__typeof__(pcp))(-(val)))
#define this_cpu_inc(pcp) this_cpu_add(pcp, 1)
#define this_cpu_dec(pcp) this_cpu_sub(pcp, 1)
#define this_cpu_xchg(pcp, val) percpu_op_xchg(&(pcp), (__typeof__(pcp))(val))
#define this_cpu_cmpxchg(pcp, oval, nval) \
	percpu_op_cmpxchg(&(pcp), (__typeof__(pcp))(oval), (__typeof__(pcp))(nval))
/* 16 bytes at once (the per-CPU location must be 16-byte aligned); false leaves the
 * current value in *ovalp. */
#define this_cpu_try_cmpxchg128(pcp, ovalp, nval) percpu_op_try_cmpxchg128(&(pcp), (ovalp), (nval))
#define this_cpu_cmpxchg128(pcp, oval, nval) percpu_op_cmpxchg128(&(pcp), (oval), (nval))

#define raw_cpu_read(pcp) this_cpu_read(pcp)
#define raw_cpu_write(pcp, val) this_cpu_write(pcp, val)
#define raw_cpu_add(pcp, val) this_cpu_add(pcp, val)
#define raw_cpu_sub(pcp, val) this_cpu_sub(pcp, val)
#define raw_cpu_inc(pcp) this_cpu_inc(pcp)
#define raw_cpu_dec(pcp) this_cpu_dec(pcp)
#define raw_cpu_xchg(pcp, val) this_cpu_xchg(pcp, val)
#define raw_cpu_cmpxchg(pcp, oval, nval) this_cpu_cmpxchg(pcp, oval, nval)
#define raw_cpu_try_cmpxchg128(pcp, ovalp, nval) this_cpu_try_cmpxchg128(pcp, ovalp, nval)
#define __this_cpu_read(pcp) this_cpu_read(pcp)
#define __this_cpu_write(pcp, val) this_cpu_write(pcp, val)
#define __this_cpu_add(pcp, val) this_cpu_add(pcp, val)
#define __this_cpu_sub(pcp, val) this_cpu_sub(pcp, val)
#define __this_cpu_inc(pcp) this_cpu_inc(pcp)
#define __this_cpu_dec(pcp) this_cpu_dec(pcp)
