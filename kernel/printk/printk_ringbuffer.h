/* The lockless log ring buffer: a descriptor ring and a text data ring. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#ifndef ATOMIC_LONG_INIT
typedef struct {
	long counter;
} atomic_long_t;
#define ATOMIC_LONG_INIT(i) { (i) }
#endif

#define PRINTK_INFO_SUBSYSTEM_LEN 16
#define PRINTK_INFO_DEVICE_LEN 48

struct dev_printk_info {
	char subsystem[PRINTK_INFO_SUBSYSTEM_LEN];
	char device[PRINTK_INFO_DEVICE_LEN];
};

/* Flags of a record (the low five bits of the flags/level byte). */
enum printk_info_flags {
	LOG_NEWLINE = 2,   /* the text was terminated by a newline */
	LOG_CONT = 8,      /* a continuation fragment */
};

struct printk_info {
	u64 seq;
	u64 ts_nsec;
	u16 text_len;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
	u32 caller_id;
	struct dev_printk_info dev_info;
};

/* The caller's view of one record. */
struct printk_record {
	struct printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

struct prb_desc {
	atomic_long_t state_var;
	struct prb_data_blk_lpos text_blk_lpos;
};

struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	atomic_long_t head_lpos;
	atomic_long_t tail_lpos;
};

struct prb_desc_ring {
	unsigned int count_bits;
	struct prb_desc *descs;
	struct printk_info *infos;
	atomic_long_t head_id;
	atomic_long_t tail_id;
	atomic_long_t last_finalized_seq;
};

struct printk_ringbuffer {
	struct prb_desc_ring desc_ring;
	struct prb_data_ring text_data_ring;
	atomic_long_t fail;
};

/* A writer's handle between reserve and commit. */
struct prb_reserved_entry {
	struct printk_ringbuffer *rb;
	unsigned long irqflags;
	unsigned long id;
	unsigned int text_space;
};

enum desc_state {
	desc_miss = -1,
	desc_reserved = 0x0,
	desc_committed = 0x1,
	desc_finalized = 0x2,
	desc_reusable = 0x3,
};

/* The layout is read by crash-dump tools: these offsets must not move. */
static_assert(sizeof(struct printk_ringbuffer) == 88);
static_assert(offsetof(struct printk_ringbuffer, text_data_ring) == 48);
static_assert(offsetof(struct printk_ringbuffer, fail) == 80);
static_assert(sizeof(struct prb_desc_ring) == 48);
static_assert(offsetof(struct prb_desc_ring, descs) == 8);
static_assert(offsetof(struct prb_desc_ring, infos) == 16);
static_assert(offsetof(struct prb_desc_ring, head_id) == 24);
static_assert(offsetof(struct prb_desc_ring, tail_id) == 32);
static_assert(sizeof(struct prb_desc) == 24);
static_assert(offsetof(struct prb_desc, text_blk_lpos) == 8);
static_assert(sizeof(struct prb_data_blk_lpos) == 16);
static_assert(sizeof(struct printk_info) == 88);
static_assert(offsetof(struct printk_info, ts_nsec) == 8);
static_assert(offsetof(struct printk_info, text_len) == 16);
static_assert(offsetof(struct printk_info, caller_id) == 20);
static_assert(offsetof(struct printk_info, dev_info) == 24);
static_assert(sizeof(struct dev_printk_info) == 64);
static_assert(sizeof(struct prb_data_ring) == 32);
static_assert(offsetof(struct prb_data_ring, data) == 8);
static_assert(offsetof(struct prb_data_ring, head_lpos) == 16);
static_assert(offsetof(struct prb_data_ring, tail_lpos) == 24);
static_assert(sizeof(atomic_long_t) == 8);

/* Bits of the state-and-identifier word. */
#define DESC_SV_BITS 64
#define DESC_FLAGS_SHIFT (DESC_SV_BITS - 2)
#define DESC_FLAGS_MASK (3UL << DESC_FLAGS_SHIFT)
#define DESC_STATE(sv) (3UL & ((unsigned long)(sv) >> DESC_FLAGS_SHIFT))
#define DESC_SV(id, state) (((unsigned long)(state) << DESC_FLAGS_SHIFT) | ((id) & ~DESC_FLAGS_MASK))
#define DESC_ID_MASK (~DESC_FLAGS_MASK)
#define DESC_ID(sv) ((unsigned long)(sv) & DESC_ID_MASK)

/* Data-less records: the text could not be stored, or the text is empty. */
#define FAILED_LPOS 0x1UL
#define EMPTY_LINE_LPOS 0x3UL

/* Bootstrap values: the first identifier crosses the 32-bit boundary early. */
#define DESC0_ID(ct_bits) DESC_ID((unsigned long)(u32)(~(1U << (ct_bits))))
#define DESC0_SV(ct_bits) DESC_SV(DESC0_ID(ct_bits), desc_reusable)
#define BLK0_LPOS(sz_bits) (-(1UL << (sz_bits)))

__BEGIN_C
void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int text_buf_size_bits,
              struct prb_desc *descs, unsigned int descs_count_bits, struct printk_info *infos);
bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r);
bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb,
                         struct printk_record *r, u32 caller_id, unsigned int max_size);
void prb_commit(struct prb_reserved_entry *e);
void prb_final_commit(struct prb_reserved_entry *e);
unsigned int prb_record_text_space(struct prb_reserved_entry *e);
bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r);
bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info,
                         unsigned int *line_count);
u64 prb_first_valid_seq(struct printk_ringbuffer *rb);
u64 prb_next_seq(struct printk_ringbuffer *rb);
u64 prb_next_reserve_seq(struct printk_ringbuffer *rb);

/* The current instance and the static one built into the image. */
extern struct printk_ringbuffer *prb;
extern struct printk_ringbuffer printk_rb_static;
__END_C

/* Writers set only the wanted text size; the ring fills in the rest. */
static inline void prb_rec_init_wr(struct printk_record *r, unsigned int text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

/* Readers supply their own buffers. */
static inline void prb_rec_init_rd(struct printk_record *r, struct printk_info *info, char *text_buf,
                                   unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

/* Iterate over readable records from a sequence number on; s is the sequence number to read next. */
#define prb_for_each_record(from, rb, s, r)                                                           \
	for ((s) = (from); prb_read_valid(rb, s, r); (s) = (r)->info->seq + 1)
