// Integer power and integer square root.
#include <zorvo/math.h>

__BEGIN_C

// Exponentiation by squaring; overflow wraps.
u64 int_pow(u64 base, unsigned int exp)
{
	u64 result = 1;

	while (exp) {
		if (exp & 1)
			result *= base;
		exp >>= 1;
		base *= base;
	}
	return result;
}

// Floor of the square root, one result bit per step (bit-pair method).
unsigned long int_sqrt(unsigned long x)
{
	unsigned long b, m, y = 0;

	if (x <= 1)
		return x;

	m = 1ul << ((63 - __builtin_clzl(x)) & ~1ul);
	while (m != 0) {
		b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return y;
}

__END_C
