/* The directory-entry and inode caches. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void vfs_caches_init_early(void);
void vfs_caches_init(void);
__END_C
