/*
 * UUIDs and GUIDs: 16 bytes with the same 36-character text form. A UUID keeps its bytes in text
 * order; a GUID stores its first three fields (4, 2 and 2 bytes) least significant byte first.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/string.h>
#include <zorvo/types.h>

#define UUID_SIZE 16
#define UUID_STRING_LEN 36

typedef struct {
	u8 b[UUID_SIZE];
} uuid_t;

typedef struct {
	u8 b[UUID_SIZE];
} guid_t;

static_assert(sizeof(uuid_t) == 16 && sizeof(guid_t) == 16, "UUIDs and GUIDs are 16 bytes");

#define UUID_INIT(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                            \
	((uuid_t){{((a) >> 24) & 0xff, ((a) >> 16) & 0xff, ((a) >> 8) & 0xff, (a) & 0xff,             \
		   ((b) >> 8) & 0xff, (b) & 0xff, ((c) >> 8) & 0xff, (c) & 0xff, (d0), (d1), (d2),      \
		   (d3), (d4), (d5), (d6), (d7)}})
#define GUID_INIT(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                            \
	((guid_t){{(a) & 0xff, ((a) >> 8) & 0xff, ((a) >> 16) & 0xff, ((a) >> 24) & 0xff,             \
		   (b) & 0xff, ((b) >> 8) & 0xff, (c) & 0xff, ((c) >> 8) & 0xff, (d0), (d1), (d2),      \
		   (d3), (d4), (d5), (d6), (d7)}})

__BEGIN_C
/* Byte positions in the 16 bytes of the digit pairs in text order, and their text offsets. */
extern const u8 guid_index[16];
extern const u8 uuid_index[16];

/* True when the first 36 characters have the text form; what follows is not examined. */
bool uuid_is_valid(const char *uuid);
/* 0 and the 16 bytes, or -EINVAL for a string that is not a valid text form. */
int uuid_parse(const char *uuid, uuid_t *u);
int guid_parse(const char *uuid, guid_t *u);

/* Random (version 4, variant 10) identifiers. */
void generate_random_uuid(unsigned char uuid[16]);
void generate_random_guid(unsigned char guid[16]);
void uuid_gen(uuid_t *u);
void guid_gen(guid_t *u);
__END_C

static inline bool uuid_equal(const uuid_t *u1, const uuid_t *u2) { return memcmp(u1, u2, sizeof(uuid_t)) == 0; }
static inline bool guid_equal(const guid_t *u1, const guid_t *u2) { return memcmp(u1, u2, sizeof(guid_t)) == 0; }
static inline void uuid_copy(uuid_t *dst, const uuid_t *src) { memcpy(dst, src, sizeof(uuid_t)); }
static inline void guid_copy(guid_t *dst, const guid_t *src) { memcpy(dst, src, sizeof(guid_t)); }
