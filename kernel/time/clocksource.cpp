// Clock-source arithmetic.
#include <zorvo/clocksource.h>

// The largest shift that keeps (maxsec * from) cycles times mult within 64 bits: more shift means
// a finer conversion, so take the first from the top that still fits.
extern "C" void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp = ((u64)maxsec * from) >> 32;
	u32 sftacc = 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64)to << sft;
		tmp += from / 2;
		tmp /= from;
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}
