// Exception tables: sorting and searching tables of self-relative entries.
//
// An entry holds its instruction and fix-up addresses as distances from the fields themselves, so
// a table is position independent; the price is that an entry that moves must have both fields
// corrected by the distance it moved.
#include <zorvo/bsearch.h>
#include <zorvo/extable.h>
#include <zorvo/sort.h>

static int cmp_ex_sort(const void *a, const void *b)
{
	unsigned long x = ex_insn_addr((const struct exception_table_entry *)a);
	unsigned long y = ex_insn_addr((const struct exception_table_entry *)b);

	return (x > y) - (x < y);
}

// Exchange two entries that lie delta bytes apart, keeping what each one points at.
static void swap_ex(void *a, void *b, int)
{
	struct exception_table_entry *x = (struct exception_table_entry *)a;
	struct exception_table_entry *y = (struct exception_table_entry *)b;
	int delta = (int)((char *)b - (char *)a);
	struct exception_table_entry tmp = *x;

	x->insn = y->insn + delta;
	y->insn = tmp.insn - delta;
	x->fixup = y->fixup + delta;
	y->fixup = tmp.fixup - delta;
	x->data = y->data;
	y->data = tmp.data;
}

static int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long k = *(const unsigned long *)key;
	unsigned long v = ex_insn_addr((const struct exception_table_entry *)elt);

	return (k > v) - (k < v);
}

__BEGIN_C

void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	if (finish <= start)
		return;
	sort(start, (size_t)(finish - start), sizeof(struct exception_table_entry), cmp_ex_sort,
	     swap_ex);
}

const struct exception_table_entry *search_extable(const struct exception_table_entry *base,
                                                   size_t num, unsigned long value)
{
	if (!base || !num)
		return nullptr;
	return (const struct exception_table_entry *)bsearch(
		&value, base, num, sizeof(struct exception_table_entry), cmp_ex_search);
}

__END_C
