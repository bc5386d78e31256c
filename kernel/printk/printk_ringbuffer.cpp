// The lockless log ring buffer.
//
// Records live in two rings: a descriptor ring (one slot per record, holding a state-and-id word,
// the position of the record's text and a printk_info), and a data ring of variable-length text
// blocks. Writers reserve, fill and commit; readers copy by sequence number and re-check the
// descriptor afterwards, so they never return text that was recycled while they copied it.
// Every shared word changes only by compare-and-exchange, which on x86 is a full barrier.
#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/string.h>

#include "internal.h"
#include "printk_ringbuffer.h"

namespace {

// Atomic helpers on atomic_long_t, seen as unsigned words.
inline unsigned long ald(const atomic_long_t *v) { return (unsigned long)__atomic_load_n(&v->counter, __ATOMIC_ACQUIRE); }
inline void ast(atomic_long_t *v, unsigned long val) { __atomic_store_n(&v->counter, (long)val, __ATOMIC_RELEASE); }
inline bool acmpxchg(atomic_long_t *v, unsigned long *old, unsigned long val)
{
	long o = (long)*old;
	bool ok = __atomic_compare_exchange_n(&v->counter, &o, (long)val, false, __ATOMIC_SEQ_CST,
	                                      __ATOMIC_SEQ_CST);
	*old = (unsigned long)o;
	return ok;
}

// An 8-byte header with the owner's descriptor id, then the text.
struct prb_data_block {
	unsigned long id;
	char data[];
};

constexpr unsigned long ID_ALIGN = sizeof(unsigned long);

inline unsigned long descs_count(const prb_desc_ring *r) { return 1UL << r->count_bits; }
inline unsigned long desc_index(const prb_desc_ring *r, u64 n) { return n & (descs_count(r) - 1); }
inline unsigned long desc_id_prev_wrap(const prb_desc_ring *r, unsigned long id)
{
	return DESC_ID(id - descs_count(r));
}
inline unsigned long data_size(const prb_data_ring *r) { return 1UL << r->size_bits; }
inline unsigned long data_index(const prb_data_ring *r, unsigned long lpos) { return lpos & (data_size(r) - 1); }
inline unsigned long data_wraps(const prb_data_ring *r, unsigned long lpos) { return lpos >> r->size_bits; }
inline unsigned long data_this_wrap_start(const prb_data_ring *r, unsigned long lpos)
{
	return lpos & ~(data_size(r) - 1);
}
inline bool lpos_dataless(unsigned long lpos) { return lpos & 1UL; }
inline bool blk_dataless(const prb_data_blk_lpos *b) { return lpos_dataless(b->begin) && lpos_dataless(b->next); }

inline prb_desc *to_desc(prb_desc_ring *r, u64 n) { return &r->descs[desc_index(r, n)]; }
inline printk_info *to_info(prb_desc_ring *r, u64 n) { return &r->infos[desc_index(r, n)]; }
inline prb_data_block *to_block(prb_data_ring *r, unsigned long lpos)
{
	return (prb_data_block *)&r->data[data_index(r, lpos)];
}

inline unsigned long to_blk_size(unsigned int size)
{
	return ((unsigned long)size + sizeof(prb_data_block) + ID_ALIGN - 1) & ~(ID_ALIGN - 1);
}

// A text fits when its block, header included, leaves room for one more header.
bool data_check_size(const prb_data_ring *r, unsigned int size)
{
	if (size == 0)
		return true;
	return to_blk_size(size) <= data_size(r) - sizeof(prb_data_block);
}

desc_state get_desc_state(unsigned long id, unsigned long state_val)
{
	if (id != DESC_ID(state_val))
		return desc_miss;
	return (desc_state)DESC_STATE(state_val);
}

// Read a descriptor: word, positions, seq and caller id, then the word again. A different id in
// the slot is a miss; positions are not copied for a reserved descriptor (they may be changing).
desc_state desc_read(prb_desc_ring *ring, unsigned long id, prb_desc *desc_out, u64 *seq_out,
                     u32 *caller_id_out)
{
	prb_desc *desc = to_desc(ring, id);
	printk_info *info = to_info(ring, id);
	unsigned long state_val = ald(&desc->state_var);
	desc_state d_state = get_desc_state(id, state_val);

	if (d_state != desc_miss && d_state != desc_reserved) {
		if (desc_out) {
			desc_out->text_blk_lpos.begin = READ_ONCE(desc->text_blk_lpos.begin);
			desc_out->text_blk_lpos.next = READ_ONCE(desc->text_blk_lpos.next);
		}
		if (seq_out)
			*seq_out = READ_ONCE(info->seq);
		if (caller_id_out)
			*caller_id_out = READ_ONCE(info->caller_id);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		state_val = ald(&desc->state_var);
		d_state = get_desc_state(id, state_val);
	}
	if (desc_out)
		desc_out->state_var.counter = (long)state_val;
	return d_state;
}

// Finalized -> reusable; losing the race means someone else did it.
void desc_make_reusable(prb_desc_ring *ring, unsigned long id)
{
	unsigned long val_finalized = DESC_SV(id, desc_finalized);
	acmpxchg(&to_desc(ring, id)->state_var, &val_finalized, DESC_SV(id, desc_reusable));
}

// Walk the blocks in [lpos_begin, lpos_end) and mark their descriptors reusable. Fails when a block
// belongs to an unfinished record or the area was recycled under us.
bool data_make_reusable(printk_ringbuffer *rb, unsigned long lpos_begin, unsigned long lpos_end,
                        unsigned long *lpos_out)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;

	while ((lpos_end - lpos_begin) - 1 < data_size(data_ring)) {
		prb_data_block *blk = to_block(data_ring, lpos_begin);
		unsigned long id = READ_ONCE(blk->id);

		switch (desc_read(desc_ring, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;
			desc_make_reusable(desc_ring, id);
			break;
		case desc_reusable:
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;
			break;
		}
		lpos_begin = desc.text_blk_lpos.next;
	}
	*lpos_out = lpos_begin;
	return true;
}

// Move the data tail to at least lpos, recycling the blocks in between.
bool data_push_tail(printk_ringbuffer *rb, unsigned long lpos)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long tail_lpos, tail_lpos_new, next_lpos;

	if (lpos_dataless(lpos))
		return true;

	tail_lpos = ald(&data_ring->tail_lpos);
	while ((lpos - tail_lpos) - 1 < data_size(data_ring)) {
		if (!data_make_reusable(rb, tail_lpos, lpos, &next_lpos)) {
			tail_lpos_new = ald(&data_ring->tail_lpos);
			if (tail_lpos_new == tail_lpos)
				return false;
			tail_lpos = tail_lpos_new;
			continue;
		}
		if (acmpxchg(&data_ring->tail_lpos, &tail_lpos, next_lpos))
			break;
	}
	return true;
}

// Make room in the descriptor ring: drop the record at tail_id (and its data).
bool desc_push_tail(printk_ringbuffer *rb, unsigned long tail_id)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;

	switch (desc_read(desc_ring, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		// The slot still holds the previous wrap's id: the writer of tail_id has moved the head
		// but not yet claimed the slot. Anything else means the tail was already pushed.
		if (DESC_ID(desc.state_var.counter) == desc_id_prev_wrap(desc_ring, tail_id))
			return false;
		return true;
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(desc_ring, tail_id);
		break;
	case desc_reusable:
		break;
	}

	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;

	switch (desc_read(desc_ring, DESC_ID(tail_id + 1), &desc, nullptr, nullptr)) {
	case desc_finalized:
	case desc_reusable: {
		unsigned long old = tail_id;
		acmpxchg(&desc_ring->tail_id, &old, DESC_ID(tail_id + 1));
		break;
	}
	default:
		if (ald(&desc_ring->tail_id) == tail_id)
			return false;
		break;
	}
	return true;
}

bool desc_reserve(printk_ringbuffer *rb, unsigned long *id_out)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long head_id = ald(&desc_ring->head_id);
	unsigned long id, id_prev_wrap, prev_state_val;
	prb_desc *desc;

	do {
		id = DESC_ID(head_id + 1);
		id_prev_wrap = desc_id_prev_wrap(desc_ring, id);
		if (id_prev_wrap == ald(&desc_ring->tail_id)) {
			if (!desc_push_tail(rb, id_prev_wrap))
				return false;
		}
	} while (!acmpxchg(&desc_ring->head_id, &head_id, id));

	desc = to_desc(desc_ring, id);
	prev_state_val = ald(&desc->state_var);
	if (WARN_ON_ONCE(prev_state_val &&
	                     get_desc_state(id_prev_wrap, prev_state_val) != desc_reusable))
		return false;
	if (WARN_ON_ONCE(!acmpxchg(&desc->state_var, &prev_state_val, DESC_SV(id, desc_reserved))))
		return false;

	*id_out = id;
	return true;
}

// Where a block of `size` bytes starting at lpos ends; blocks never wrap inside the area.
unsigned long get_next_lpos(prb_data_ring *r, unsigned long lpos, unsigned int size)
{
	unsigned long next_lpos = lpos + size;
	if (data_wraps(r, lpos) == data_wraps(r, next_lpos))
		return next_lpos;
	return data_this_wrap_start(r, next_lpos) + size;
}

char *data_alloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk_lpos, unsigned long id)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long begin_lpos, next_lpos;
	prb_data_block *blk;

	if (size == 0) {
		blk_lpos->begin = EMPTY_LINE_LPOS;
		blk_lpos->next = EMPTY_LINE_LPOS;
		return nullptr;
	}
	size = (unsigned int)to_blk_size(size);

	begin_lpos = ald(&data_ring->head_lpos);
	do {
		next_lpos = get_next_lpos(data_ring, begin_lpos, size);
		if (!data_push_tail(rb, next_lpos - data_size(data_ring))) {
			blk_lpos->begin = FAILED_LPOS;
			blk_lpos->next = FAILED_LPOS;
			return nullptr;
		}
	} while (!acmpxchg(&data_ring->head_lpos, &begin_lpos, next_lpos));

	blk = to_block(data_ring, begin_lpos);
	WRITE_ONCE(blk->id, id);
	if (data_wraps(data_ring, begin_lpos) != data_wraps(data_ring, next_lpos)) {
		// Wrapping: the header is also written at index 0, where the text goes.
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
	}
	blk_lpos->begin = begin_lpos;
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

// The text area of a block and its size (without the header); NULL for lost or malformed data.
const char *get_data(prb_data_ring *data_ring, const prb_data_blk_lpos *blk_lpos, unsigned int *data_sz)
{
	prb_data_block *db;
	unsigned long begin = blk_lpos->begin, next = blk_lpos->next;

	if (begin == EMPTY_LINE_LPOS && next == EMPTY_LINE_LPOS) {
		*data_sz = 0;
		return "";
	}
	if (blk_dataless(blk_lpos))
		return nullptr;

	if (data_wraps(data_ring, begin) == data_wraps(data_ring, next) && begin < next) {
		db = to_block(data_ring, begin);
		*data_sz = (unsigned int)(next - begin);
	} else if (data_wraps(data_ring, begin + data_size(data_ring)) == data_wraps(data_ring, next)) {
		db = to_block(data_ring, 0);
		*data_sz = (unsigned int)data_index(data_ring, next);
	} else {
		WARN_ON_ONCE(true);
		return nullptr;
	}

	if (WARN_ON_ONCE((begin | next) & (ID_ALIGN - 1)))
		return nullptr;
	if (WARN_ON_ONCE(*data_sz < sizeof(db->id)))
		return nullptr;
	*data_sz -= sizeof(db->id);
	return &db->data[0];
}

// Grow the newest block in place (or move it to index 0 when it newly wraps).
char *data_realloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk_lpos, unsigned long id)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	prb_data_block *blk;
	unsigned long head_lpos, next_lpos;
	bool wrapped;

	head_lpos = ald(&data_ring->head_lpos);
	if (head_lpos != blk_lpos->next)
		return nullptr;

	wrapped = data_wraps(data_ring, blk_lpos->begin) != data_wraps(data_ring, blk_lpos->next);
	size = (unsigned int)to_blk_size(size);
	next_lpos = get_next_lpos(data_ring, blk_lpos->begin, size);

	// Not growing: the existing block is already large enough.
	if (head_lpos - next_lpos < data_size(data_ring)) {
		if (wrapped)
			blk = to_block(data_ring, 0);
		else
			blk = to_block(data_ring, blk_lpos->begin);
		return &blk->data[0];
	}

	if (!data_push_tail(rb, next_lpos - data_size(data_ring)))
		return nullptr;
	if (!acmpxchg(&data_ring->head_lpos, &head_lpos, next_lpos))
		return nullptr;

	blk = to_block(data_ring, blk_lpos->begin);
	if (data_wraps(data_ring, blk_lpos->begin) != data_wraps(data_ring, next_lpos)) {
		prb_data_block *old_blk = blk;
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
		if (!wrapped) {
			// The text moves from the end of the area to its start.
			memmove(&blk->data[0], &old_blk->data[0],
			        (blk_lpos->next - blk_lpos->begin) - sizeof(blk->id));
		}
	}
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

unsigned int space_used(const prb_data_blk_lpos *blk_lpos)
{
	if (blk_dataless(blk_lpos))
		return 0;
	// For a wrapped block this includes the wasted end of the previous wrap.
	return (unsigned int)(blk_lpos->next - blk_lpos->begin);
}

unsigned int count_lines(const char *text, unsigned int text_size)
{
	unsigned int lines = 1;
	for (unsigned int i = 0; i < text_size; i++)
		lines += text[i] == '\n';
	return lines;
}

bool copy_data(prb_data_ring *data_ring, const prb_data_blk_lpos *blk_lpos, u16 len, char *buf,
               unsigned int buf_size, unsigned int *line_count)
{
	unsigned int data_sz;
	const char *data;

	if ((!buf || !buf_size) && !line_count)
		return true;

	data = get_data(data_ring, blk_lpos, &data_sz);
	if (!data)
		return false;
	if (data_sz < len)
		return false;

	if (line_count)
		*line_count = count_lines(data, len);
	if (buf && buf_size) {
		unsigned int n = buf_size < len ? buf_size : len;
		memcpy(buf, data, n);
	}
	return true;
}

u64 desc_last_finalized_seq(printk_ringbuffer *rb)
{
	return (u64)ald(&rb->desc_ring.last_finalized_seq);
}

// 0 when the record `seq` is finalized with intact data; -ENOENT when it exists but its data is
// lost; -EINVAL when the slot holds something else (not yet written, or already overwritten).
int desc_read_finalized_seq(prb_desc_ring *ring, unsigned long id, u64 seq, prb_desc *desc_out)
{
	prb_data_blk_lpos *blk_lpos = &desc_out->text_blk_lpos;
	u64 s = 0;
	desc_state d_state = desc_read(ring, id, desc_out, &s, nullptr);

	if (d_state == desc_miss || d_state == desc_reserved || d_state == desc_committed || s != seq)
		return -EINVAL;
	if (d_state == desc_reusable || (blk_lpos->begin == FAILED_LPOS && blk_lpos->next == FAILED_LPOS))
		return -ENOENT;
	return 0;
}

int prb_read(printk_ringbuffer *rb, u64 seq, printk_record *r, unsigned int *line_count)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	printk_info *info = to_info(desc_ring, seq);
	prb_desc *rdesc = to_desc(desc_ring, seq);
	prb_desc desc;
	unsigned long id = DESC_ID(ald(&rdesc->state_var));
	int err;
	u16 text_len;

	err = desc_read_finalized_seq(desc_ring, id, seq, &desc);
	if (err || !r)
		return err;

	text_len = READ_ONCE(info->text_len);
	if (r->info)
		memcpy(r->info, info, sizeof(*r->info));

	if (!copy_data(&rb->text_data_ring, &desc.text_blk_lpos, text_len, r->text_buf,
	               r->text_buf_size, line_count))
		return -ENOENT;

	// The copy counts only if the record is still the same finalized one.
	return desc_read_finalized_seq(desc_ring, id, seq, &desc);
}

u64 prb_first_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;
	u64 seq = 0;

	for (;;) {
		unsigned long id = ald(&desc_ring->tail_id);
		desc_state d_state = desc_read(desc_ring, id, &desc, &seq, nullptr);
		if (d_state == desc_finalized || d_state == desc_reusable)
			break;
	}
	return seq;
}

bool _prb_read_valid(printk_ringbuffer *rb, u64 *seq, printk_record *r, unsigned int *line_count)
{
	int err;

	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail_seq = prb_first_seq(rb);

		if (*seq < tail_seq) {
			*seq = tail_seq;
		} else if (err == -ENOENT) {
			(*seq)++;
		} else {
			// Not yet finalized. On the panic CPU a writer stopped on another CPU must not
			// hold the output back.
			if (this_cpu_in_panic() && (*seq + 1) < prb_next_reserve_seq(rb))
				(*seq)++;
			else
				return false;
		}
	}
	return true;
}

void desc_update_last_finalized(printk_ringbuffer *rb)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long old_seq = ald(&desc_ring->last_finalized_seq);

	for (;;) {
		u64 finalized_seq = old_seq;
		u64 try_seq = finalized_seq + 1;

		while (_prb_read_valid(rb, &try_seq, nullptr, nullptr)) {
			finalized_seq = try_seq;
			try_seq++;
		}
		if (finalized_seq == old_seq)
			return;
		if (acmpxchg(&desc_ring->last_finalized_seq, &old_seq, finalized_seq))
			return;
	}
}

void desc_make_final(printk_ringbuffer *rb, unsigned long id)
{
	unsigned long prev_state_val = DESC_SV(id, desc_committed);

	if (acmpxchg(&to_desc(&rb->desc_ring, id)->state_var, &prev_state_val, DESC_SV(id, desc_finalized)))
		desc_update_last_finalized(rb);
}

prb_desc *desc_reopen_last(prb_desc_ring *desc_ring, u32 caller_id, unsigned long *id_out)
{
	unsigned long id = ald(&desc_ring->head_id);
	unsigned long prev_state_val;
	u32 cid = 0;
	prb_desc desc;
	prb_desc *d;

	if (desc_read(desc_ring, id, &desc, nullptr, &cid) != desc_committed || cid != caller_id)
		return nullptr;

	d = to_desc(desc_ring, id);
	prev_state_val = DESC_SV(id, desc_committed);
	if (!acmpxchg(&d->state_var, &prev_state_val, DESC_SV(id, desc_reserved)))
		return nullptr;

	*id_out = id;
	return d;
}

void _prb_commit(prb_reserved_entry *e, unsigned long state_val)
{
	prb_desc *d = to_desc(&e->rb->desc_ring, e->id);
	unsigned long prev_state_val = DESC_SV(e->id, desc_reserved);

	WARN_ON_ONCE(!acmpxchg(&d->state_var, &prev_state_val, DESC_SV(e->id, state_val)));
	printk_irq_restore(e->irqflags);
}

} // namespace

extern "C" void prb_init(printk_ringbuffer *rb, char *text_buf, unsigned int textbits, prb_desc *descs,
                         unsigned int descbits, printk_info *infos)
{
	unsigned long count = 1UL << descbits;

	memset(descs, 0, count * sizeof(descs[0]));
	memset(infos, 0, count * sizeof(infos[0]));

	rb->desc_ring.count_bits = descbits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	ast(&rb->desc_ring.head_id, DESC0_ID(descbits));
	ast(&rb->desc_ring.tail_id, DESC0_ID(descbits));
	ast(&rb->desc_ring.last_finalized_seq, 0);

	rb->text_data_ring.size_bits = textbits;
	rb->text_data_ring.data = text_buf;
	ast(&rb->text_data_ring.head_lpos, BLK0_LPOS(textbits));
	ast(&rb->text_data_ring.tail_lpos, BLK0_LPOS(textbits));

	ast(&rb->fail, 0);

	// The initial tail: reusable, data lost, so the tail is never empty.
	descs[count - 1].state_var.counter = (long)DESC0_SV(descbits);
	descs[count - 1].text_blk_lpos.begin = FAILED_LPOS;
	descs[count - 1].text_blk_lpos.next = FAILED_LPOS;
	infos[0].seq = -(u64)count;
	infos[count - 1].seq = 0;
}

extern "C" bool prb_reserve(prb_reserved_entry *e, printk_ringbuffer *rb, printk_record *r)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	printk_info *info;
	prb_desc *d;
	unsigned long id;
	u64 seq;

	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;

	// Reserved descriptors block all later reservations once the ring has wrapped: keep the
	// window short and never let an interrupt on this CPU find its own reservation in the way.
	e->irqflags = printk_irq_save();

	if (!desc_reserve(rb, &id)) {
		__atomic_fetch_add(&rb->fail.counter, 1, __ATOMIC_SEQ_CST);
		printk_irq_restore(e->irqflags);
		goto fail;
	}

	d = to_desc(desc_ring, id);
	info = to_info(desc_ring, id);

	seq = info->seq;
	memset(info, 0, sizeof(*info));

	e->rb = rb;
	e->id = id;

	if (seq == 0 && desc_index(desc_ring, id) != 0)
		info->seq = desc_index(desc_ring, id);
	else
		info->seq = seq + descs_count(desc_ring);

	// A committed record can be extended only while it is the newest.
	if (info->seq > 0)
		desc_make_final(rb, DESC_ID(id - 1));

	r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	if (r->text_buf_size && !r->text_buf) {
		// The record keeps its sequence number but has no text.
		prb_commit(e);
		goto fail;
	}

	r->info = info;
	e->text_space = space_used(&d->text_blk_lpos);
	return true;
fail:
	memset(r, 0, sizeof(*r));
	return false;
}

extern "C" bool prb_reserve_in_last(prb_reserved_entry *e, printk_ringbuffer *rb, printk_record *r,
                                    u32 caller_id, unsigned int max_size)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_data_ring *data_ring = &rb->text_data_ring;
	printk_info *info;
	unsigned int data_sz;
	prb_desc *d;
	unsigned long id = 0;

	e->irqflags = printk_irq_save();

	d = desc_reopen_last(desc_ring, caller_id, &id);
	if (!d) {
		printk_irq_restore(e->irqflags);
		goto fail_reopen;
	}

	info = to_info(desc_ring, id);
	e->rb = rb;
	e->id = id;

	// The caller id may have changed between the check and the reopening.
	if (caller_id != info->caller_id)
		goto fail;

	if (blk_dataless(&d->text_blk_lpos)) {
		if (WARN_ON_ONCE(info->text_len != 0)) {
			_printk(KERN_WARNING "wrong text_len value (%hu, expecting 0)\n", info->text_len);
			info->text_len = 0;
		}
		if (!data_check_size(data_ring, r->text_buf_size))
			goto fail;
		if (r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	} else {
		if (!get_data(data_ring, &d->text_blk_lpos, &data_sz))
			goto fail;
		if (WARN_ON_ONCE(info->text_len > data_sz)) {
			_printk(KERN_WARNING "wrong text_len value (%hu, expecting <=%u)\n", info->text_len,
			        data_sz);
			info->text_len = (u16)data_sz;
		}
		r->text_buf_size += info->text_len;
		if (!data_check_size(data_ring, r->text_buf_size))
			goto fail;
		if (r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_realloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	}
	if (r->text_buf_size && !r->text_buf)
		goto fail;

	r->info = info;
	e->text_space = space_used(&d->text_blk_lpos);
	return true;
fail:
	prb_commit(e);
fail_reopen:
	memset(r, 0, sizeof(*r));
	return false;
}

extern "C" void prb_commit(prb_reserved_entry *e)
{
	prb_desc_ring *desc_ring = &e->rb->desc_ring;

	_prb_commit(e, desc_committed);

	// A record that is no longer the newest can never be reopened: finalize it now.
	if (ald(&desc_ring->head_id) != e->id)
		desc_make_final(e->rb, e->id);
}

extern "C" void prb_final_commit(prb_reserved_entry *e)
{
	_prb_commit(e, desc_finalized);
	desc_update_last_finalized(e->rb);
}

extern "C" unsigned int prb_record_text_space(prb_reserved_entry *e) { return e->text_space; }

extern "C" bool prb_read_valid(printk_ringbuffer *rb, u64 seq, printk_record *r)
{
	return _prb_read_valid(rb, &seq, r, nullptr);
}

extern "C" bool prb_read_valid_info(printk_ringbuffer *rb, u64 seq, printk_info *info,
                                    unsigned int *line_count)
{
	printk_record r;
	prb_rec_init_rd(&r, info, nullptr, 0);
	return _prb_read_valid(rb, &seq, &r, line_count);
}

extern "C" u64 prb_first_valid_seq(printk_ringbuffer *rb)
{
	u64 seq = 0;
	if (!_prb_read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

extern "C" u64 prb_next_seq(printk_ringbuffer *rb)
{
	u64 seq = desc_last_finalized_seq(rb);

	// Record 0 may not exist yet, so a hint of 0 does not mean "record 0 was seen".
	if (seq != 0)
		seq++;
	while (_prb_read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

extern "C" u64 prb_next_reserve_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long last_finalized_id, head_id;
	u64 last_finalized_seq;
	prb_desc desc;

	for (;;) {
		last_finalized_seq = desc_last_finalized_seq(rb);
		head_id = ald(&desc_ring->head_id);
		last_finalized_id = DESC_ID(ald(&to_desc(desc_ring, last_finalized_seq)->state_var));

		if (desc_read_finalized_seq(desc_ring, last_finalized_id, last_finalized_seq, &desc) != -EINVAL)
			break;
		if (last_finalized_seq == 0) {
			if (head_id == DESC0_ID(desc_ring->count_bits))
				return 0;
			last_finalized_id = DESC0_ID(desc_ring->count_bits) + 1;
			break;
		}
	}
	return last_finalized_seq + DESC_ID(head_id - last_finalized_id) + 1;
}
