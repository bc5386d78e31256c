// Binary-coded decimal conversions for values 0..99.
#include <zorvo/bcd.h>

extern "C" unsigned int _bcd2bin(unsigned char val)
{
	return (val & 0x0f) + (val >> 4) * 10;
}

// (val * 103) >> 10 is val / 10 for every val up to 99, without a division.
extern "C" unsigned char _bin2bcd(unsigned int val)
{
	const unsigned int t = (val * 103) >> 10;

	return (unsigned char)((t << 4) | (val - t * 10));
}
