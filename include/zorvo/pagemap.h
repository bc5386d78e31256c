/* The page cache. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void pagecache_init(void);
__END_C
