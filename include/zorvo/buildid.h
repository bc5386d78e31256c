/* Build IDs: the image's own, read from its note. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void init_vmzorvo_build_id(void);
__END_C
