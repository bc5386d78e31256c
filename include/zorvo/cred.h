/* Task credentials. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void cred_init(void);
__END_C
