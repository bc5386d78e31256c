/* Everyday helpers: min/max/clamp, rounding, container_of, limits. */
#pragma once
#include <limits.h>
#include <stdarg.h>
#include <type_traits>
#include <utility>
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/ctype.h>
#include <zorvo/hex.h>
#include <zorvo/sprintf.h>
#include <zorvo/kstrtox.h>
#include <zorvo/cmdline.h>

#ifndef SIZE_MAX
#define SIZE_MAX (~(size_t)0)
#endif
#ifndef PHYS_ADDR_MAX
#define PHYS_ADDR_MAX (~(phys_addr_t)0)
#endif

/*
 * min()/max()/clamp() are templates rather than macros so that the C++ library's own min, max and
 * numeric_limits<T>::max() stay usable after this header. Each argument is evaluated once; integers
 * are compared by value (a negative signed value is below any unsigned one) and the result has the
 * common type of the two arguments.
 */
template <typename A, typename B> static constexpr __always_inline bool __zorvo_less(A a, B b)
{
	if constexpr (std::is_integral_v<A> && std::is_integral_v<B>)
		return std::cmp_less(a, b);
	else
		return a < b;
}
template <typename A, typename B> static constexpr __always_inline std::common_type_t<A, B> min(A a, B b)
{
	return __zorvo_less(b, a) ? b : a;
}
template <typename A, typename B> static constexpr __always_inline std::common_type_t<A, B> max(A a, B b)
{
	return __zorvo_less(a, b) ? b : a;
}
template <typename A, typename B, typename C>
static constexpr __always_inline std::common_type_t<A, B, C> min3(A a, B b, C c)
{
	return min(min(a, b), c);
}
template <typename A, typename B, typename C>
static constexpr __always_inline std::common_type_t<A, B, C> max3(A a, B b, C c)
{
	return max(max(a, b), c);
}
/* clamp(v, lo, hi): lo if v < lo, hi if v > hi, else v. */
template <typename V, typename L, typename H>
static constexpr __always_inline std::common_type_t<V, L, H> clamp(V v, L lo, H hi)
{
	return __zorvo_less(v, lo) ? lo : __zorvo_less(hi, v) ? hi : v;
}
/* Unsigned comparisons: both sides taken as unsigned 64-bit values. */
#define umin(x, y) min((u64)(x), (u64)(y))
#define umax(x, y) max((u64)(x), (u64)(y))

#define min_t(type, x, y)                                                                             \
	({                                                                                            \
		type __min_tx = (type)(x);                                                            \
		type __min_ty = (type)(y);                                                            \
		__min_tx < __min_ty ? __min_tx : __min_ty;                                            \
	})
#define max_t(type, x, y)                                                                             \
	({                                                                                            \
		type __max_tx = (type)(x);                                                            \
		type __max_ty = (type)(y);                                                            \
		__max_tx > __max_ty ? __max_tx : __max_ty;                                            \
	})
#define clamp_t(type, val, lo, hi) min_t(type, max_t(type, val, lo), hi)
#define clamp_val(val, lo, hi) clamp_t(__typeof__(val), val, lo, hi)

/* Exchange two values with std::swap (<utility>). */

/* Rounding; the power-of-two forms need a power-of-two y. */
#define __round_mask(x, y) ((__typeof__(x))((y) - 1))
#define round_up(x, y) ((((x) - 1) | __round_mask(x, y)) + 1)
#define round_down(x, y) ((x) & ~__round_mask(x, y))
#define ALIGN(x, a) (((x) + ((__typeof__(x))(a) - 1)) & ~((__typeof__(x))(a) - 1))
#define ALIGN_DOWN(x, a) ((x) & ~((__typeof__(x))(a) - 1))
#define PTR_ALIGN(p, a) ((__typeof__(p))ALIGN((unsigned long)(p), (a)))
#define PTR_ALIGN_DOWN(p, a) ((__typeof__(p))ALIGN_DOWN((unsigned long)(p), (a)))
#define IS_ALIGNED(x, a) (((x) & ((__typeof__(x))(a) - 1)) == 0)
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define DIV_ROUND_DOWN_ULL(ll, d) ((unsigned long long)(ll) / (d))
#define DIV_ROUND_UP_ULL(ll, d) DIV_ROUND_DOWN_ULL((unsigned long long)(ll) + (d) - 1, (d))
#define DIV_ROUND_CLOSEST(x, d) (((x) + ((d) / 2)) / (d))
#define roundup(x, y) ((((x) + ((y) - 1)) / (y)) * (y))
#define rounddown(x, y) ((x) - ((x) % (y)))

#define upper_32_bits(n) ((u32)(((n) >> 16) >> 16))
#define lower_32_bits(n) ((u32)((n) & 0xffffffff))
#define upper_16_bits(n) ((u16)((n) >> 16))
#define lower_16_bits(n) ((u16)((n) & 0xffff))

#define container_of(ptr, type, member) ((type *)((char *)(ptr) - offsetof(type, member)))
#define container_of_const(ptr, type, member)                                                         \
	((const type *)((const char *)(ptr) - offsetof(type, member)))

#define sizeof_field(TYPE, MEMBER) sizeof((((TYPE *)0)->MEMBER))
#define typeof_member(T, m) __typeof__(((T *)0)->m)

#define STACK_MAGIC 0xdeadbeef
