// Fault-tolerant copies of kernel memory: every load has an exception-table entry, so a fault
// ends the copy with an error instead of an oops.
#include <zorvo/errno.h>
#include <zorvo/uaccess.h>
#include <asm/asm.h>
#include <asm/processor.h>

// Not built yet: the architecture's own range check; this one gives way to it. User addresses
// (and the guard page above them), the legacy system-call page and non-canonical addresses are
// refused; before the virtual-address width is known everything is allowed.
extern "C" __weak bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t)
{
	unsigned long vaddr = (unsigned long)unsafe_src;
	unsigned int bits = boot_cpu_data.x86_virt_bits;

	if (vaddr < 0x800000000000UL)
		return false;
	if ((vaddr & ~0xfffUL) == 0xffffffffff600000UL)
		return false;
	if (!bits)
		return true;
	return (unsigned long)((long)(vaddr << (64 - bits)) >> (64 - bits)) == vaddr;
}

// One load of n bytes; false if it faulted. The fix-up resumes at label 2 with the flag still set.
template <typename T> static inline bool nofault_load(T *dst, const void *src)
{
	T val;
	int faulted = 1;

	asm volatile("1:\tmov %[src], %[val]\n"
	             "\tmovl $0, %[faulted]\n"
	             "2:\n" _ASM_EXTABLE(1b, 2b)
	             : [val] "=r"(val), [faulted] "+r"(faulted)
	             : [src] "m"(*(const T *)src));
	if (faulted)
		return false;
	*dst = val;
	return true;
}

extern "C" long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	char *d = (char *)dst;
	const char *s = (const char *)src;

	if (!copy_from_kernel_nofault_allowed(src, size))
		return -ERANGE;
	for (; size >= 8; size -= 8, d += 8, s += 8)
		if (!nofault_load((u64 *)d, s))
			return -EFAULT;
	if (size >= 4) {
		if (!nofault_load((u32 *)d, s))
			return -EFAULT;
		size -= 4, d += 4, s += 4;
	}
	if (size >= 2) {
		if (!nofault_load((u16 *)d, s))
			return -EFAULT;
		size -= 2, d += 2, s += 2;
	}
	if (size && !nofault_load((u8 *)d, s))
		return -EFAULT;
	return 0;
}
