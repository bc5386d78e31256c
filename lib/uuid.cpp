// UUID and GUID text parsing and random generation.
#include <zorvo/ctype.h>
#include <zorvo/errno.h>
#include <zorvo/hex.h>
#include <zorvo/random.h>
#include <zorvo/uuid.h>

// Where each byte of the text (in text order) is stored: GUIDs swap their first three fields.
extern "C" const u8 guid_index[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
extern "C" const u8 uuid_index[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Offsets in the text of the 16 digit pairs.
static const u8 si[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

static void fill_random(unsigned char *buf, size_t len)
{
	while (len) {
		u64 v = get_random_u64();
		const size_t n = len < sizeof(v) ? len : sizeof(v);

		for (size_t i = 0; i < n; i++, v >>= 8)
			*buf++ = (unsigned char)v;
		len -= n;
	}
}

extern "C" void generate_random_uuid(unsigned char uuid[16])
{
	fill_random(uuid, 16);
	uuid[6] = (uuid[6] & 0x0f) | 0x40; /* version 4 */
	uuid[8] = (uuid[8] & 0x3f) | 0x80; /* variant 10 */
}

// The version sits in byte 7: the third field is stored least significant byte first.
extern "C" void generate_random_guid(unsigned char guid[16])
{
	fill_random(guid, 16);
	guid[7] = (guid[7] & 0x0f) | 0x40;
	guid[8] = (guid[8] & 0x3f) | 0x80;
}

extern "C" void uuid_gen(uuid_t *bu)
{
	generate_random_uuid(bu->b);
}

extern "C" void guid_gen(guid_t *lu)
{
	generate_random_guid(lu->b);
}

extern "C" bool uuid_is_valid(const char *uuid)
{
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!isxdigit((unsigned char)uuid[i])) {
			// Also stops at a terminator that comes early.
			return false;
		}
	}
	return true;
}

static int __uuid_parse(const char *uuid, u8 b[16], const u8 ei[16])
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;
	for (unsigned int i = 0; i < 16; i++) {
		const int hi = hex_to_bin((unsigned char)uuid[si[i]]);
		const int lo = hex_to_bin((unsigned char)uuid[si[i] + 1]);

		b[ei[i]] = (u8)((hi << 4) | lo);
	}
	return 0;
}

extern "C" int guid_parse(const char *uuid, guid_t *u)
{
	return __uuid_parse(uuid, u->b, guid_index);
}

extern "C" int uuid_parse(const char *uuid, uuid_t *u)
{
	return __uuid_parse(uuid, u->b, uuid_index);
}
