// Host stand-in for the boot-time page-table entry masks (the kernel sets them while building the
// direct map): every bit allowed until a test narrows them.
#include <asm/pgtable_types.h>

extern "C" {
pteval_t __supported_pte_mask = ~0UL;
pteval_t __default_kernel_pte_mask = ~0UL;
}
