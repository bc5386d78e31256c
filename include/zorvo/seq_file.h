/* Sequential files. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void seq_file_init(void);
__END_C
