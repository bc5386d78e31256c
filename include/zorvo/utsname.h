/* UTS namespaces: host name and system identification. */
#pragma once
#include <zorvo/compiler.h>
#include <uapi/zorvo/utsname.h>

struct uts_namespace {
	struct new_utsname name;
};

__BEGIN_C
extern struct uts_namespace init_uts_ns;
__END_C

__BEGIN_C
void uts_ns_init(void);
__END_C
