/* CPU isolation: the housekeeping CPUs. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/cpumask.h>

/* The kinds of work a CPU may be kept free of. */
enum hk_type {
	HK_TYPE_DOMAIN,
	HK_TYPE_MANAGED_IRQ,
	HK_TYPE_KTHREAD,
};

/* Not built yet: CPU isolation; every possible CPU does every kind of housekeeping work. */
static inline const struct cpumask *housekeeping_cpumask(enum hk_type) { return cpu_possible_mask; }

__BEGIN_C
void housekeeping_init(void);
__END_C
