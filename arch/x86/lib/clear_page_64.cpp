// Clearing and copying one 4 KiB page. Three clearing forms exist for processors with and without
// fast string instructions; the entry points use the string forms, which every processor this
// kernel runs on executes well.
#include <zorvo/compiler.h>
#include <zorvo/mm.h>

__BEGIN_C
void clear_page_rep(void *page);
void clear_page_erms(void *page);
void clear_page_orig(void *page);
void copy_page_regs(void *to, void *from);
__END_C

extern "C" void clear_page_rep(void *page)
{
	unsigned long cnt = 512;
	asm volatile("rep stosq" : "+D"(page), "+c"(cnt) : "a"(0UL) : "memory");
}

extern "C" void clear_page_erms(void *page)
{
	unsigned long cnt = 4096;
	asm volatile("rep stosb" : "+D"(page), "+c"(cnt) : "a"(0UL) : "memory");
}

extern "C" void clear_page_orig(void *page)
{
	unsigned long *p = (unsigned long *)page;

	for (int i = 0; i < 64; i++, p += 8)
		asm volatile("movq %1, 0(%0)\n\tmovq %1, 8(%0)\n\tmovq %1, 16(%0)\n\tmovq %1, 24(%0)\n\t"
		             "movq %1, 32(%0)\n\tmovq %1, 40(%0)\n\tmovq %1, 48(%0)\n\tmovq %1, 56(%0)"
		             :
		             : "r"(p), "r"(0UL)
		             : "memory");
}

extern "C" void clear_page(void *page)
{
	clear_page_rep(page);
}

extern "C" void copy_page_regs(void *to, void *from)
{
	unsigned long *d = (unsigned long *)to;
	const unsigned long *s = (const unsigned long *)from;

	for (int blk = 0; blk < 64; blk++, d += 8, s += 8) {
		unsigned long r0, r1, r2, r3, r4, r5, r6, r7;

		/* Prefetch ahead, but never past the end of the source page. */
		if (blk < 59)
			__builtin_prefetch(s + 40);
		asm volatile("movq 0(%8), %0\n\tmovq 8(%8), %1\n\tmovq 16(%8), %2\n\tmovq 24(%8), %3\n\t"
		             "movq 32(%8), %4\n\tmovq 40(%8), %5\n\tmovq 48(%8), %6\n\tmovq 56(%8), %7"
		             : "=&r"(r0), "=&r"(r1), "=&r"(r2), "=&r"(r3), "=&r"(r4), "=&r"(r5), "=&r"(r6), "=&r"(r7)
		             : "r"(s)
		             : "memory");
		asm volatile("movq %0, 0(%8)\n\tmovq %1, 8(%8)\n\tmovq %2, 16(%8)\n\tmovq %3, 24(%8)\n\t"
		             "movq %4, 32(%8)\n\tmovq %5, 40(%8)\n\tmovq %6, 48(%8)\n\tmovq %7, 56(%8)"
		             :
		             : "r"(r0), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7), "r"(d)
		             : "memory");
	}
}

extern "C" void copy_page(void *to, void *from)
{
	unsigned long cnt = 512;
	asm volatile("rep movsq" : "+D"(to), "+S"(from), "+c"(cnt) : : "memory");
}
