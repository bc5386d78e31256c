/* Network namespaces. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void net_ns_init(void);
__END_C
