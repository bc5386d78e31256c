// Host stand-in for several CPUs: each host thread poses as one CPU (zorvo_host_cpu) and reaches
// its own copy of every static per-CPU variable, so that code that keeps per-CPU state (queue
// nodes, the preemption counter) can be run by real threads at once.
#pragma once

/* Gives CPUs 1..ncpus-1 each a fresh copy of the static per-CPU section (as initialised in the
 * program image) and points their offsets at it; CPU 0 keeps the original. */
void fake_percpu_setup(unsigned int ncpus);
/* Frees the copies and points every offset back at the original. */
void fake_percpu_reset();
/* The calling thread poses as this CPU from now on. */
void fake_percpu_become(unsigned int cpu);
