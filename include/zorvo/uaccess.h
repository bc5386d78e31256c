/* Copies that may fault: a fault ends the copy with an error instead of an oops. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
/* 0, -ERANGE when src is not a kernel address that may be read, -EFAULT when a read faults. */
long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size);
__END_C
