/*
 * CRC-64 Rocksoft: the entry point through which an accelerated crypto driver registered as
 * "crc64-rocksoft" would take over from crc64_rocksoft_generic.
 */
#include <zorvo/crc64.h>

/*
 * Not built yet: the crypto layer (transform slot, notifier and re-resolution work); the
 * table-driven fallback always serves.
 */
extern "C" u64 crc64_rocksoft_update(u64 crc, const void *buf, size_t len)
{
	return crc64_rocksoft_generic(crc, buf, len);
}

extern "C" u64 crc64_rocksoft(const void *buf, size_t len)
{
	return crc64_rocksoft_update(0, buf, len);
}

/* Not built yet: crypto transforms; the fallback is the one reported. */
extern "C" int crc64_rocksoft_transform_show(char *buffer, const struct kernel_param *)
{
	static const char text[] = "fallback\n";
	for (size_t i = 0; i < sizeof(text); ++i)
		buffer[i] = text[i];
	return (int)sizeof(text) - 1;
}
