/* Parallel data processing: jobs split over several CPUs with their results kept in order. */
#pragma once
#include <zorvo/compiler.h>

/* Not built yet: parallel data jobs; only the boot CPU runs, so there is no worker set to make. */
static inline void padata_init(void) {}
