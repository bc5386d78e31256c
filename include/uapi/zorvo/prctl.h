/* Operations of the process-control system call (prctl) and their values. */
#pragma once

/* Time-stamp-counter modes. */
#define PR_TSC_ENABLE 1   /* RDTSC allowed */
#define PR_TSC_SIGSEGV 2  /* RDTSC raises a fault */
