/* Integer math: gcd/lcm, powers, square roots, fixed-point logarithms, reciprocal division,
 * rational approximation. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Division a / d by multiplication: t = (a * m) >> 32, a / d = (t + ((a - t) >> sh1)) >> sh2. */
struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

/* Multiplier with a precision of prec bits: m (33 bits wide when is_wide_m), post-shift sh,
 * exp = ceil(log2(d)). */
struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;
};

__BEGIN_C
unsigned long gcd(unsigned long a, unsigned long b);
unsigned long lcm(unsigned long a, unsigned long b);
unsigned long lcm_not_zero(unsigned long a, unsigned long b);
u64 int_pow(u64 base, unsigned int exp);
unsigned long int_sqrt(unsigned long x);
/* log2(value) and log10(value) scaled by 2^24; 0 (with a warning) for value 0. */
unsigned int intlog2(u32 value);
unsigned int intlog10(u32 value);
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);

struct reciprocal_value reciprocal_value(u32 d);
struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);

void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
                                 unsigned long max_numerator, unsigned long max_denominator,
                                 unsigned long *best_numerator, unsigned long *best_denominator);
__END_C

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = (u32)(((u64)a * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}

/* 64-by-32 division that also hands back the remainder. */
static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = (u32)(dividend % divisor);
	return dividend / divisor;
}
static inline u64 div_u64(u64 dividend, u32 divisor) { return dividend / divisor; }
static inline s64 div_s64(s64 dividend, s32 divisor) { return dividend / divisor; }
static inline u64 div64_u64(u64 dividend, u64 divisor) { return dividend / divisor; }
static inline s64 div64_s64(s64 dividend, s64 divisor) { return dividend / divisor; }
static inline u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	*remainder = dividend % divisor;
	return dividend / divisor;
}
/* do_div(n, base): n becomes n / base, the remainder is the result. */
#define do_div(n, base)                                                                               \
	({                                                                                            \
		u32 __do_div_base = (base);                                                           \
		u32 __do_div_rem = (u32)((u64)(n) % __do_div_base);                                   \
		(n) = (u64)(n) / __do_div_base;                                                       \
		__do_div_rem;                                                                         \
	})
