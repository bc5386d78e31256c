/* The memory controller: charging memory to control groups. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Not built yet: the memory controller; kernel memory accounting is off. */
static inline bool mem_cgroup_kmem_disabled(void) { return true; }
