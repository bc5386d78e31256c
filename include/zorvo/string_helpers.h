/* Human-readable sizes, escaping, quotable copies, hex dumps and base64. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/string.h>

enum string_size_units {
	STRING_UNITS_10 = 0,
	STRING_UNITS_2 = 1,
	STRING_UNITS_MASK = 1,
	STRING_UNITS_NO_SPACE = 1 << 30,
	STRING_UNITS_NO_BYTES = 1u << 31,
};

#define UNESCAPE_SPACE 0x01
#define UNESCAPE_OCTAL 0x02
#define UNESCAPE_HEX 0x04
#define UNESCAPE_SPECIAL 0x08
#define UNESCAPE_ANY (UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_HEX | UNESCAPE_SPECIAL)

#define ESCAPE_SPACE 0x01
#define ESCAPE_SPECIAL 0x02
#define ESCAPE_NULL 0x04
#define ESCAPE_OCTAL 0x08
#define ESCAPE_ANY (ESCAPE_SPACE | ESCAPE_OCTAL | ESCAPE_SPECIAL | ESCAPE_NULL)
#define ESCAPE_NP 0x10
#define ESCAPE_ANY_NP (ESCAPE_ANY | ESCAPE_NP)
#define ESCAPE_HEX 0x20
#define ESCAPE_NA 0x40
#define ESCAPE_NAP 0x80
#define ESCAPE_APPEND 0x100

enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};

__BEGIN_C
int string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len);

int string_unescape(char *src, char *dst, size_t size, unsigned int flags);
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
                      const char *only);
char *kstrdup_quotable(const char *src, gfp_t gfp);
char *kstrdup_and_replace(const char *src, char old, char new_, gfp_t gfp);
void kfree_strarray(char **array, size_t n);

int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
                       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
                    int groupsize, const void *buf, size_t len, bool ascii);

int base64_encode(const u8 *src, int srclen, char *dst);
int base64_decode(const char *src, int srclen, u8 *dst);

void __read_overflow2_field(size_t avail, size_t wanted);
void __write_overflow_field(size_t avail, size_t wanted);
__END_C

static inline int string_unescape_inplace(char *buf, unsigned int flags)
{
	return string_unescape(buf, buf, 0, flags);
}
static inline int string_unescape_any(char *src, char *dst, size_t size)
{
	return string_unescape(src, dst, size, UNESCAPE_ANY);
}
static inline int string_unescape_any_inplace(char *buf)
{
	return string_unescape_any(buf, buf, 0);
}
static inline int string_escape_str(const char *src, char *dst, size_t sz, unsigned int flags,
                                    const char *only)
{
	return string_escape_mem(src, strlen(src), dst, sz, flags, only);
}

#define BASE64_CHARS(nbytes) ((((nbytes) + 2) / 3) * 4)
