/*
 * CRC-64 Rocksoft: the entry point through which an accelerated crypto driver registered as
 * "crc64-rocksoft" would take over from crc64_rocksoft_generic.
 */
#include <zorvo/crc64.h>

/*
 * Least form: there is no crypto layer yet (no transform slot, notifier or re-resolution work),
 * so the table-driven fallback always serves.
 */
extern "C" u64 crc64_rocksoft_update(u64 crc, const void *buf, size_t len)
{
	return crc64_rocksoft_generic(crc, buf, len);
}

extern "C" u64 crc64_rocksoft(const void *buf, size_t len)
{
	return crc64_rocksoft_update(0, buf, len);
}

/* Least form: reports the fallback until a crypto transform can be installed. */
extern "C" int crc64_rocksoft_transform_show(char *buffer, const struct kernel_param *)
{
	static const char text[] = "fallback\n";
	for (size_t i = 0; i < sizeof(text); ++i)
		buffer[i] = text[i];
	return (int)sizeof(text) - 1;
}
