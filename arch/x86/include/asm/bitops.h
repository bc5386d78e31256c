/*
 * Single-bit operations on bitmaps of 64-bit words (bit nr is bit nr % 64 of word nr / 64), and the
 * bit-scan helpers.
 *
 * set_bit, clear_bit, change_bit and the test_and_ forms are atomic (locked instructions) and may
 * race with other CPUs; they imply no ordering beyond the locked instruction's own. The __ forms are
 * plain read-modify-write for data the caller owns alone. test_bit is a single plain read.
 */
#pragma once
#include <zorvo/compiler.h>

#define __BIT_WORD(nr) ((unsigned long)(nr) / 64)
#define __BIT_OFF(nr) ((unsigned long)(nr) % 64)

static __always_inline void set_bit(long nr, volatile unsigned long *addr)
{
	asm volatile("lock btsq %1, %0" : "+m"(addr[__BIT_WORD(nr)]) : "Jr"(__BIT_OFF(nr)) : "memory");
}

static __always_inline void clear_bit(long nr, volatile unsigned long *addr)
{
	asm volatile("lock btrq %1, %0" : "+m"(addr[__BIT_WORD(nr)]) : "Jr"(__BIT_OFF(nr)) : "memory");
}

static __always_inline void change_bit(long nr, volatile unsigned long *addr)
{
	asm volatile("lock btcq %1, %0" : "+m"(addr[__BIT_WORD(nr)]) : "Jr"(__BIT_OFF(nr)) : "memory");
}

static __always_inline bool test_and_set_bit(long nr, volatile unsigned long *addr)
{
	bool old;
	asm volatile("lock btsq %2, %1"
	             : "=@ccc"(old), "+m"(addr[__BIT_WORD(nr)])
	             : "Jr"(__BIT_OFF(nr))
	             : "memory");
	return old;
}

static __always_inline bool test_and_clear_bit(long nr, volatile unsigned long *addr)
{
	bool old;
	asm volatile("lock btrq %2, %1"
	             : "=@ccc"(old), "+m"(addr[__BIT_WORD(nr)])
	             : "Jr"(__BIT_OFF(nr))
	             : "memory");
	return old;
}

static __always_inline bool test_and_change_bit(long nr, volatile unsigned long *addr)
{
	bool old;
	asm volatile("lock btcq %2, %1"
	             : "=@ccc"(old), "+m"(addr[__BIT_WORD(nr)])
	             : "Jr"(__BIT_OFF(nr))
	             : "memory");
	return old;
}

/* Bit locks: the locked bit-test-and-set is a full barrier on x86, so acquire comes for free. */
static __always_inline bool test_and_set_bit_lock(long nr, volatile unsigned long *addr)
{
	return test_and_set_bit(nr, addr);
}
static __always_inline void clear_bit_unlock(long nr, volatile unsigned long *addr)
{
	barrier();
	clear_bit(nr, addr);
}
/* Release when no other CPU can change the word meanwhile: x86 stores are release stores. */
static __always_inline void __clear_bit_unlock(long nr, volatile unsigned long *addr)
{
	barrier();
	unsigned long *p = (unsigned long *)addr + __BIT_WORD(nr);
	WRITE_ONCE(*p, *p & ~(1UL << __BIT_OFF(nr)));
}

/* Non-atomic forms: the compiler picks bts/or and may merge neighbouring updates. */
static __always_inline void __set_bit(long nr, volatile unsigned long *addr)
{
	((unsigned long *)addr)[__BIT_WORD(nr)] |= 1UL << __BIT_OFF(nr);
}
static __always_inline void __clear_bit(long nr, volatile unsigned long *addr)
{
	((unsigned long *)addr)[__BIT_WORD(nr)] &= ~(1UL << __BIT_OFF(nr));
}
static __always_inline void __change_bit(long nr, volatile unsigned long *addr)
{
	((unsigned long *)addr)[__BIT_WORD(nr)] ^= 1UL << __BIT_OFF(nr);
}
static __always_inline bool __test_and_set_bit(long nr, volatile unsigned long *addr)
{
	unsigned long *p = (unsigned long *)addr + __BIT_WORD(nr);
	unsigned long mask = 1UL << __BIT_OFF(nr);
	unsigned long old = *p;
	*p = old | mask;
	return (old & mask) != 0;
}
static __always_inline bool __test_and_clear_bit(long nr, volatile unsigned long *addr)
{
	unsigned long *p = (unsigned long *)addr + __BIT_WORD(nr);
	unsigned long mask = 1UL << __BIT_OFF(nr);
	unsigned long old = *p;
	*p = old & ~mask;
	return (old & mask) != 0;
}
static __always_inline bool __test_and_change_bit(long nr, volatile unsigned long *addr)
{
	unsigned long *p = (unsigned long *)addr + __BIT_WORD(nr);
	unsigned long mask = 1UL << __BIT_OFF(nr);
	unsigned long old = *p;
	*p = old ^ mask;
	return (old & mask) != 0;
}

static __always_inline bool test_bit(long nr, const volatile unsigned long *addr)
{
	return (addr[__BIT_WORD(nr)] >> __BIT_OFF(nr)) & 1;
}
/* test_bit with acquire ordering, for flags that publish data. */
static __always_inline bool test_bit_acquire(long nr, const volatile unsigned long *addr)
{
	return (__atomic_load_n((const unsigned long *)addr + __BIT_WORD(nr), __ATOMIC_ACQUIRE) >>
	        __BIT_OFF(nr)) & 1;
}

/*
 * Bit scans. __ffs, __fls and ffz are undefined for the input that has no such bit (0, 0, ~0);
 * ffs, fls and fls64 are 1-based and return 0 for 0.
 */
static __always_inline unsigned long __ffs(unsigned long word) { return (unsigned long)__builtin_ctzl(word); }
static __always_inline unsigned long __fls(unsigned long word) { return 63UL - (unsigned long)__builtin_clzl(word); }
static __always_inline unsigned long ffz(unsigned long word) { return __ffs(~word); }
#ifdef ZORVO_HOST
#include <strings.h> /* the C library's ffs, same meaning */
#else
static __always_inline int ffs(int x) { return __builtin_ffs(x); }
#endif
static __always_inline int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
static __always_inline int fls64(unsigned long long x) { return x ? 64 - __builtin_clzll(x) : 0; }

__BEGIN_C
unsigned int __sw_hweight32(unsigned int w);
unsigned long __sw_hweight64(unsigned long long w);
__END_C

/* Not built yet: call sites patched to the population-count instruction; the software count runs. */
static __always_inline unsigned int __arch_hweight32(unsigned int w) { return __sw_hweight32(w); }
static __always_inline unsigned long __arch_hweight64(unsigned long long w) { return __sw_hweight64(w); }
