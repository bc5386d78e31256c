// Per-user records.
#include <zorvo/sched/user.h>

extern "C" {
// Not built yet: the per-user hash table and "uid_cache"; the root user is the only record, and
// the boot task's credentials hold its first reference.
struct user_struct root_user = {
	.__count = ATOMIC_INIT(1),
	.uid = GLOBAL_ROOT_UID,
};
}
