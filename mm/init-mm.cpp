// The kernel's own address space: the top-level table every kernel thread runs on, borrowed in
// turn by each of them. It has one user that never goes away.
#include <zorvo/list.h>
#include <zorvo/mm_types.h>
#include <zorvo/user_namespace.h>
#include <asm/pgtable.h>

/* Fields not named below start at zero. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

extern "C" {
struct mm_struct init_mm = {
	.mm_users = ATOMIC_INIT(2),
	.mm_count = ATOMIC_INIT(1),
	.pgd = init_top_table,
	.mmap_lock = __RWSEM_INITIALIZER(init_mm.mmap_lock),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.user_ns = &init_user_ns,
	.context = { .ctx_id = 1, .tlb_gen = ATOMIC64_INIT(0), .flags = 0,
	             .lock = __RAW_SPIN_LOCK_UNLOCKED(init_mm.context.lock) },
};
}
