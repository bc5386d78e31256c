/* What each CPU knows of its caches, as the cache-topology code describes them. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct cacheinfo;

struct cpu_cacheinfo {
	struct cacheinfo *info_list; /* num_leaves leaves, the last-level cache last */
	/* Bytes of the last-level cache that fall to this CPU (0: unknown). */
	unsigned int per_cpu_data_slice_size;
	unsigned int num_levels;
	unsigned int num_leaves;
	bool cpu_map_populated;
	bool early_ci_levels;
};

__BEGIN_C
struct cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu);
__END_C
