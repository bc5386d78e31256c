// What the formatting engine's two files share: the parsed conversion record, its flags, and the
// steps each file calls in the other (lib/vsprintf.cpp formats numbers and strings and parses
// formats; lib/vsprintf_ptr.cpp formats pointers and the objects behind %p).
#pragma once
#include <stdarg.h>
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#if !defined(ZORVO_HOST) || defined(ZORVO_TEST_RENAME_LIBC)
#define ZORVO_LIBC_NAMES 1
#endif

enum format_type : unsigned char {
	FORMAT_TYPE_NONE,
	FORMAT_TYPE_WIDTH,
	FORMAT_TYPE_PRECISION,
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

#define SPEC_SIGN 0x01
#define SPEC_LEFT 0x02
#define SPEC_PLUS 0x04
#define SPEC_SPACE 0x08
#define SPEC_ZEROPAD 0x10 /* '0' - ' ': the pad character is ' ' + (flags & SPEC_ZEROPAD) */
#define SPEC_LOWER 0x20
#define SPEC_ALT 0x40

static_assert(FORMAT_TYPE_ULONG + SPEC_SIGN == FORMAT_TYPE_LONG);
static_assert(FORMAT_TYPE_UBYTE + SPEC_SIGN == FORMAT_TYPE_BYTE);
static_assert(FORMAT_TYPE_USHORT + SPEC_SIGN == FORMAT_TYPE_SHORT);
static_assert(FORMAT_TYPE_UINT + SPEC_SIGN == FORMAT_TYPE_INT);
static_assert(SPEC_ZEROPAD == '0' - ' ');

// One parsed conversion, passed by value between the steps.
struct printf_spec {
	unsigned int type : 8;
	signed int field_width : 24;
	unsigned int flags : 8;
	unsigned int base : 8;
	signed int precision : 16;
} __packed;
static_assert(sizeof(struct printf_spec) == 8, "printf_spec packs into 8 bytes");

#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX ((1 << 15) - 1)

// Fixed conversion records used by the object formatters.
[[maybe_unused]] static const struct printf_spec default_dec_spec = { 0, 0, 0, 10, -1 };
[[maybe_unused]] static const struct printf_spec default_dec02_spec = { 0, 2, SPEC_ZEROPAD, 10, -1 };
[[maybe_unused]] static const struct printf_spec default_dec04_spec = { 0, 4, SPEC_ZEROPAD, 10, -1 };
[[maybe_unused]] static const struct printf_spec default_flag_spec = { 0, 0, SPEC_ALT | SPEC_LOWER, 16, -1 };
[[maybe_unused]] static const struct printf_spec default_str_spec = { 0, -1, 0, 0, -1 };


// In lib/vsprintf.cpp.
char *put_dec_trunc8(char *buf, unsigned int r);
char *special_hex_number(char *buf, char *end, unsigned long long num, int size);
int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec);
char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec);
char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec);
char *error_string(char *buf, char *end, const char *s, struct printf_spec spec);
char *string(char *buf, char *end, const char *s, struct printf_spec spec);
int format_to_buffer(char *buf, size_t size, const char *fmt, va_list args);

// In lib/vsprintf_ptr.cpp.
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec);
