/* Process file descriptors. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void pidfs_init(void);
__END_C
