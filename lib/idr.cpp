// ID maps: the IDR front end over the radix tree's free-slot search, and the IDA over an xarray of
// value entries and bitmaps.
#include <zorvo/bitops.h>
#include <zorvo/errno.h>
#include <zorvo/idr.h>
#include <zorvo/kernel.h>
#include <zorvo/radix-tree.h>
#include <zorvo/slab.h>
#include <zorvo/xarray.h>

// --- IDR ------------------------------------------------------------------------------------

extern "C" int idr_alloc_u32(struct idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int base = idr->idr_base;
	unsigned int id = *nextid;

	if (WARN_ON_ONCE(!(idr->idr_rt.xa_flags & ROOT_IS_IDR)))
		idr->idr_rt.xa_flags |= IDR_RT_MARKER;
	// The ID comes back through a 32-bit word: nothing above that may be handed out.
	if (max > U32_MAX)
		max = U32_MAX;
	if (max < base)
		return -ENOSPC;

	id = (id < base) ? 0 : id - base;
	radix_tree_iter_init(&iter, id);
	slot = idr_get_free(&idr->idr_rt, &iter, gfp, max - base);
	if (IS_ERR(slot))
		return (int)PTR_ERR(slot);

	*nextid = (u32)(iter.index + base);
	// Published with release order: a lock-free idr_find sees the object complete.
	radix_tree_iter_replace(&idr->idr_rt, &iter, slot, ptr);
	radix_tree_iter_tag_clear(&idr->idr_rt, &iter, IDR_FREE);
	return 0;
}

extern "C" int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = start;
	int ret;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;

	ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? end - 1 : INT_MAX, gfp);
	if (ret)
		return ret;
	return id;
}

extern "C" int idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = idr->idr_next;
	int err, max = end > 0 ? end - 1 : INT_MAX;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	if ((int)id < start)
		id = start;

	err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	if (err == -ENOSPC && id > (u32)start) {
		id = start;
		err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	}
	if (err)
		return err;

	idr->idr_next = id + 1;
	return id;
}

extern "C" void *idr_remove(struct idr *idr, unsigned long id)
{
	return radix_tree_delete_item(&idr->idr_rt, id - idr->idr_base, NULL);
}

extern "C" void *idr_find(const struct idr *idr, unsigned long id)
{
	return radix_tree_lookup(&idr->idr_rt, id - idr->idr_base);
}

extern "C" int idr_for_each(const struct idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned long base = idr->idr_base;

	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, 0) {
		unsigned long id = iter.index + base;
		int ret;

		if (WARN_ON_ONCE(id > INT_MAX))
			break;
		ret = fn((int)id, rcu_dereference(*slot), data);
		if (ret)
			return ret;
	}
	return 0;
}

extern "C" void *idr_get_next_ul(struct idr *idr, unsigned long *nextid)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	void *entry = NULL;
	unsigned long base = idr->idr_base;
	unsigned long id = *nextid;

	id = (id < base) ? 0 : id - base;
	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, id) {
		entry = rcu_dereference(*slot);
		if (!entry)
			continue;
		if (!xa_is_internal(entry))
			break;
		// A head slot read mid-change, or a retired node: look at this index again.
		if (slot != (void __rcu **)&idr->idr_rt.xa_head && !xa_is_retry(entry))
			break;
		slot = radix_tree_iter_retry(&iter);
	}
	if (!slot)
		return NULL;

	*nextid = iter.index + base;
	return entry;
}

extern "C" void *idr_get_next(struct idr *idr, int *nextid)
{
	unsigned long id = *nextid;
	void *entry = idr_get_next_ul(idr, &id);

	if (!entry)
		return NULL;
	if (WARN_ON_ONCE(id > INT_MAX))
		return NULL;
	*nextid = (int)id;
	return entry;
}

extern "C" void *idr_replace(struct idr *idr, void *ptr, unsigned long id)
{
	struct radix_tree_node *node;
	void __rcu **slot = NULL;
	void *entry;

	id -= idr->idr_base;
	entry = __radix_tree_lookup(&idr->idr_rt, id, &node, &slot);
	if (!slot || radix_tree_tag_get(&idr->idr_rt, id, IDR_FREE))
		return ERR_PTR(-ENOENT);

	__radix_tree_replace(&idr->idr_rt, node, slot, ptr);
	return entry;
}

// --- IDA ------------------------------------------------------------------------------------

// First clear bit of map at or after start, or nbits.
static unsigned int ida_find_zero(const unsigned long *map, unsigned int nbits, unsigned int start)
{
	while (start < nbits) {
		unsigned long word = ~map[start / BITS_PER_LONG] & (~0UL << (start % BITS_PER_LONG));
		if (word) {
			unsigned int bit = (start & ~(BITS_PER_LONG - 1)) + __builtin_ctzl(word);
			return bit < nbits ? bit : nbits;
		}
		start = (start | (BITS_PER_LONG - 1)) + 1;
	}
	return nbits;
}

static bool ida_bitmap_full(const struct ida_bitmap *bitmap)
{
	for (unsigned int i = 0; i < IDA_BITMAP_LONGS; i++)
		if (~bitmap->bitmap[i])
			return false;
	return true;
}

static bool ida_bitmap_empty(const struct ida_bitmap *bitmap)
{
	for (unsigned int i = 0; i < IDA_BITMAP_LONGS; i++)
		if (bitmap->bitmap[i])
			return false;
	return true;
}

extern "C" int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	XA_STATE(xas, &ida->xa, min / IDA_BITMAP_BITS);
	unsigned int bit = min % IDA_BITMAP_BITS;
	unsigned long flags;
	struct ida_bitmap *alloc = NULL; // a zeroed bitmap for the next block that needs one
	void *entry;
	int ret;

	if ((int)min < 0)
		return -ENOSPC;
	if ((int)max < 0)
		max = INT_MAX;

retry:
	xas_lock_irqsave(&xas, flags);
next:
	entry = xas_find_marked(&xas, max / IDA_BITMAP_BITS, XA_FREE_MARK);
	if (xas.xa_node == XAS_RESTART)
		goto nospc;
	if (xas.xa_index > min / IDA_BITMAP_BITS)
		bit = 0;
	if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
		goto nospc;

	if (xa_is_value(entry)) {
		unsigned long tmp = xa_to_value(entry);

		if (bit < BITS_PER_XA_VALUE) {
			bit = ida_find_zero(&tmp, BITS_PER_XA_VALUE, bit);
			if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
				goto nospc;
			if (bit < BITS_PER_XA_VALUE) {
				xas_store(&xas, xa_mk_value(tmp | (1UL << bit)));
				goto out;
			}
		}
		// The small form is full or cannot hold the bit: move the block into a bitmap.
		struct ida_bitmap *bitmap = alloc;
		if (!bitmap)
			bitmap = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
		if (!bitmap)
			goto alloc;
		alloc = NULL;
		bitmap->bitmap[0] = tmp;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			bitmap->bitmap[0] = 0;
			alloc = bitmap;
			goto out;
		}
		entry = bitmap;
	}

	if (entry) {
		struct ida_bitmap *bitmap = (struct ida_bitmap *)entry;

		bit = ida_find_zero(bitmap->bitmap, IDA_BITMAP_BITS, bit);
		if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
			goto nospc;
		if (bit == IDA_BITMAP_BITS)
			goto next;
		bitmap->bitmap[bit / BITS_PER_LONG] |= 1UL << (bit % BITS_PER_LONG);
		if (ida_bitmap_full(bitmap))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else if (bit < BITS_PER_XA_VALUE) {
		xas_store(&xas, xa_mk_value(1UL << bit));
	} else {
		struct ida_bitmap *bitmap = alloc;
		if (!bitmap)
			bitmap = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
		if (!bitmap)
			goto alloc;
		alloc = NULL;
		bitmap->bitmap[bit / BITS_PER_LONG] |= 1UL << (bit % BITS_PER_LONG);
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			bitmap->bitmap[bit / BITS_PER_LONG] = 0;
			alloc = bitmap;
		}
	}
out:
	xas_unlock_irqrestore(&xas, flags);
	if (xas_nomem(&xas, gfp)) {
		xas.xa_index = min / IDA_BITMAP_BITS;
		bit = min % IDA_BITMAP_BITS;
		goto retry;
	}
	kfree(alloc);
	ret = xas_error(&xas);
	if (ret)
		return ret;
	return (int)(xas.xa_index * IDA_BITMAP_BITS + bit);

alloc:
	// No bitmap without sleeping: get one with the caller's flags and start over.
	xas_unlock_irqrestore(&xas, flags);
	alloc = (struct ida_bitmap *)kzalloc(sizeof(*alloc), gfp);
	if (!alloc) {
		xas_destroy(&xas);
		return -ENOMEM;
	}
	xas_set(&xas, min / IDA_BITMAP_BITS);
	bit = min % IDA_BITMAP_BITS;
	goto retry;

nospc:
	xas_unlock_irqrestore(&xas, flags);
	xas_destroy(&xas);
	kfree(alloc);
	return -ENOSPC;
}

extern "C" void ida_free(struct ida *ida, unsigned int id)
{
	XA_STATE(xas, &ida->xa, id / IDA_BITMAP_BITS);
	unsigned int bit = id % IDA_BITMAP_BITS;
	unsigned long flags;
	void *entry;

	if ((int)id < 0)
		return;

	xas_lock_irqsave(&xas, flags);
	entry = xas_load(&xas);

	if (xa_is_value(entry)) {
		unsigned long v = xa_to_value(entry);

		if (bit >= BITS_PER_XA_VALUE || !(v & (1UL << bit)))
			goto err;
		v &= ~(1UL << bit);
		xas_store(&xas, v ? xa_mk_value(v) : NULL);
	} else {
		struct ida_bitmap *bitmap = (struct ida_bitmap *)entry;

		if (!bitmap || !(bitmap->bitmap[bit / BITS_PER_LONG] & (1UL << (bit % BITS_PER_LONG))))
			goto err;
		bitmap->bitmap[bit / BITS_PER_LONG] &= ~(1UL << (bit % BITS_PER_LONG));
		xas_set_mark(&xas, XA_FREE_MARK);
		if (ida_bitmap_empty(bitmap)) {
			xas_store(&xas, NULL);
			kfree(bitmap);
		}
	}
	xas_unlock_irqrestore(&xas, flags);
	return;
err:
	xas_unlock_irqrestore(&xas, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", (int)id);
}

extern "C" void ida_destroy(struct ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	unsigned long flags;
	void *entry;

	xas_lock_irqsave(&xas, flags);
	xas_for_each(&xas, entry, ULONG_MAX) {
		xas_store(&xas, NULL);
		if (!xa_is_value(entry))
			kfree(entry);
	}
	xas_unlock_irqrestore(&xas, flags);
}
