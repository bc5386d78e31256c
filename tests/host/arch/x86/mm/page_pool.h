// A pool of page-table pages for host tests, placed below 2^46 so that a page's host address
// fits an entry's frame field (host builds treat host addresses as physical ones).
#pragma once
#include <sys/mman.h>
#include <set>
#include <cstring>
#include <gtest/gtest.h>
#include <asm/page_types.h>

class PagePool {
public:
	explicit PagePool(unsigned long pages, unsigned long base = 0x3e0000000000UL) : pages_(pages)
	{
		mem_ = mmap((void *)base, pages * PAGE_SIZE, PROT_READ | PROT_WRITE,
		            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (mem_ == MAP_FAILED)
			mem_ = nullptr;
	}
	~PagePool()
	{
		if (mem_)
			munmap(mem_, pages_ * PAGE_SIZE);
	}
	bool ok() const { return mem_ != nullptr; }

	/* A zeroed page, or NULL once the pool (or the allowance) is used up. */
	void *alloc()
	{
		if (next_ >= pages_ || allocated_.size() >= limit_)
			return nullptr;
		void *p = (char *)mem_ + next_++ * PAGE_SIZE;
		memset(p, 0, PAGE_SIZE);
		allocated_.insert(p);
		return p;
	}
	void free(void *p)
	{
		EXPECT_EQ(allocated_.erase(p), 1u) << "freed a page the pool did not hand out: " << p;
	}
	size_t in_use() const { return allocated_.size(); }
	void limit(size_t n) { limit_ = n; }

	static void *alloc_cb(void *ctx) { return static_cast<PagePool *>(ctx)->alloc(); }
	static void free_cb(void *page, void *ctx) { static_cast<PagePool *>(ctx)->free(page); }

private:
	void *mem_ = nullptr;
	unsigned long pages_, next_ = 0;
	size_t limit_ = ~(size_t)0;
	std::set<void *> allocated_;
};
