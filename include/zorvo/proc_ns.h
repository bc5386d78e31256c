/* Namespace files. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void nsfs_init(void);
__END_C
