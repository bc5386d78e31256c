// Constants that turn division by a run-time constant into a multiplication and shifts.
#include <zorvo/bug.h>
#include <zorvo/kernel.h>
#include <zorvo/math.h>

// Bit length of x (0 for 0): ceil(log2(d)) is bit_length(d - 1).
static inline unsigned int bit_length(u32 x) { return x ? 32 - __builtin_clz(x) : 0; }

__BEGIN_C

struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	unsigned int l = bit_length(d - 1);
	u64 m = ((1ull << 32) * ((1ull << l) - d)) / d + 1;

	R.m = (u32)m;
	R.sh1 = (u8)min(l, 1u);
	R.sh2 = (u8)(l > 1 ? l - 1 : 0);
	return R;
}

struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R;
	unsigned int l = bit_length(d - 1);
	unsigned int post_shift = l;
	u64 mhigh, mlow;

	WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d, __func__);

	// 2^(32+l) needs 65 bits when l is 32: work in 128 bits so the warned case stays defined.
	unsigned __int128 one = (unsigned __int128)1 << (32 + l);
	mlow = (u64)(one / d);
	mhigh = (u64)((one + ((unsigned __int128)1 << (32 + l - prec))) / d);

	for (; post_shift > 0; post_shift--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;
		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}

	R.m = (u32)mhigh;
	R.sh = (u8)post_shift;
	R.exp = (u8)l;
	R.is_wide_m = mhigh > U32_MAX;
	return R;
}

__END_C
