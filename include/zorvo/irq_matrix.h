/*
 * The vector matrix: a two-dimensional allocator of interrupt vectors, one row of bits per CPU and
 * one column per vector. It keeps separate books for vectors pinned to the system on every CPU,
 * vectors set aside for managed interrupts, and a global count of reservations that have no vector
 * yet. It has no lock of its own: its one user, the x86 vector domain, calls every operation under
 * its vector lock with interrupts off; operations on "this CPU" run on the CPU concerned.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/bitops.h>
#include <zorvo/percpu-defs.h>

struct cpumask;

/* The widest matrix this build supports (x86 has 256 vectors). */
#define IRQ_MATRIX_BITS 256
#define IRQ_MATRIX_SIZE (BITS_TO_LONGS(IRQ_MATRIX_BITS))

/* One CPU's row. Invariant while online and initialised:
 * available = alloc_size - systembits_inalloc - managed - (non-managed vectors allocated). */
struct cpumap {
	unsigned int available;
	unsigned int allocated;
	unsigned int managed;
	unsigned int managed_allocated;
	bool initialized;
	bool online;
	unsigned long alloc_map[IRQ_MATRIX_SIZE];
	unsigned long managed_map[IRQ_MATRIX_SIZE];
};

struct irq_matrix {
	unsigned int matrix_bits;
	unsigned int alloc_start;
	unsigned int alloc_end;
	unsigned int alloc_size;
	unsigned int global_available;
	unsigned int global_reserved;
	unsigned int systembits_inalloc;
	unsigned int total_allocated;
	unsigned int online_maps;
	struct cpumap __percpu *maps;
	unsigned long *system_map;
	unsigned long scratch_map[];     /* matrix_bits bits, then system_map */
};

__BEGIN_C
struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start, unsigned int alloc_end);
void irq_matrix_online(struct irq_matrix *m);
void irq_matrix_offline(struct irq_matrix *m);
void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace);
[[nodiscard]] int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk);
void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk);
[[nodiscard]] int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu);
void irq_matrix_assign(struct irq_matrix *m, unsigned int bit);
void irq_matrix_reserve(struct irq_matrix *m);
void irq_matrix_remove_reserved(struct irq_matrix *m);
[[nodiscard]] int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved,
				   unsigned int *mapped_cpu);
void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed);
unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown);
unsigned int irq_matrix_reserved(struct irq_matrix *m);
unsigned int irq_matrix_allocated(struct irq_matrix *m);
__END_C
