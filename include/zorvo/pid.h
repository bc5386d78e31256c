/* Process identifiers. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void pid_idr_init(void);
__END_C
