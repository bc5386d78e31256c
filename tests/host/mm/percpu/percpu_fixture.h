// What the per-CPU allocator's host tests give it in place of the kernel: a possible-CPU set, boot
// memory from an arena, and dynamic chunks backed by the C library's heap.
#pragma once
#include <cstddef>
#include <vector>
#include <utility>

#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/err.h>
#include <zorvo/percpu.h>
#include "../../../../mm/percpu-internal.h"

namespace pcpu_test {
/* Boot memory handed out, and the ranges given back (address, size). */
extern std::vector<std::pair<unsigned long, size_t>> boot_frees;
/* Dynamic-chunk stand-in (percpu_fake_vm.cpp): counters and failure switches. */
extern int chunks_created, chunks_destroyed;
extern bool fail_create, fail_populate;
extern int pages_populated, pages_depopulated;

/* Possible CPUs are exactly the given ones; nr_cpu_ids follows the highest. */
void set_possible_cpus(const std::vector<unsigned int> &cpus);
/* Forgets the state of whatever backs dynamic chunks (called by reset_allocator). */
void reset_dynamic_chunks(void);
/* Forgets the allocator's state and the arena (between tests). */
void reset_allocator(void);
/* A first chunk over heap memory: static section of static_size bytes (filled with a pattern). */
void setup_first_chunk(size_t static_size, size_t reserved_size, size_t dyn_size, size_t atom_size);
/* CPU cpu's copy of a per-CPU pointer. */
static inline unsigned char *cpu_copy(void __percpu *p, unsigned int cpu)
{
	return (unsigned char *)((unsigned long)p + __per_cpu_offset[cpu]);
}
} // namespace pcpu_test
