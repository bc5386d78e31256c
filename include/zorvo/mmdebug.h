/* Reports on page descriptors for memory-management bugs. */
#pragma once
#include <zorvo/mm.h>
#include <zorvo/printk.h>

/* Not built yet: the page-descriptor dump (flags, mapping, counts); the frame is named instead. */
static inline void dump_page(const struct page *page, const char *reason)
{
	pr_emerg("page: pfn:%#lx\n", page_to_pfn(page));
	pr_emerg("page dumped because: %s\n", reason);
}
