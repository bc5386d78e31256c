// The vector matrix: per-CPU rows of vector bits, with separate books for system vectors, managed
// reservations and the global count of reservations that hold no vector yet. Callers serialise
// every operation (the x86 vector lock); bit updates that other CPUs may read are atomic.
#include <zorvo/irq_matrix.h>
#include <zorvo/bitmap.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/find.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <trace/events/irq_matrix.h>

// No CPU qualifies.
static constexpr unsigned int NO_CPU = ~0u;

extern "C" struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start,
					       unsigned int alloc_end)
{
	// The rows carry fixed-size bitmaps; a wider matrix, or a range that does not fit, is refused.
	if (matrix_bits > IRQ_MATRIX_BITS || alloc_start >= alloc_end || alloc_end > matrix_bits)
		return NULL;

	unsigned int longs = BITS_TO_LONGS(matrix_bits);
	struct irq_matrix *m =
		static_cast<struct irq_matrix *>(kzalloc(sizeof(*m) + 2 * longs * sizeof(unsigned long), GFP_KERNEL));
	if (!m)
		return NULL;

	m->system_map = &m->scratch_map[longs];
	m->matrix_bits = matrix_bits;
	m->alloc_start = alloc_start;
	m->alloc_end = alloc_end;
	m->alloc_size = alloc_end - alloc_start;
	m->maps = alloc_percpu(struct cpumap);
	if (!m->maps) {
		kfree(m);
		return NULL;
	}
	return m;
}

// The lowest vector of the range that is free on this row and not a system vector; it is taken
// as a managed reservation or as an allocation. alloc_end or more when the row is full.
static unsigned int matrix_alloc_area(struct irq_matrix *m, struct cpumap *cm, bool managed)
{
	unsigned int end = m->alloc_end;

	bitmap_or(m->scratch_map, cm->managed_map, m->system_map, end);
	bitmap_or(m->scratch_map, m->scratch_map, cm->alloc_map, end);
	unsigned int area = (unsigned int)bitmap_find_next_zero_area(m->scratch_map, end, m->alloc_start, 1, 0);
	if (area >= end)
		return area;
	if (managed)
		bitmap_set(cm->managed_map, area, 1);
	else
		bitmap_set(cm->alloc_map, area, 1);
	return area;
}

// The online CPU of the mask with the most available vectors; ties go to the lowest CPU, and a
// CPU without an available vector is never chosen. NO_CPU when there is none.
static unsigned int matrix_find_best_cpu(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, best_cpu = NO_CPU, maxavl = 0;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

		if (!cm->online || cm->available <= maxavl)
			continue;
		best_cpu = cpu;
		maxavl = cm->available;
	}
	return best_cpu;
}

// The online CPU of the mask with the fewest managed allocations; ties go to the highest CPU.
static unsigned int matrix_find_best_cpu_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, best_cpu = NO_CPU, allocated = ~0u;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

		if (!cm->online || cm->managed_allocated > allocated)
			continue;
		best_cpu = cpu;
		allocated = cm->managed_allocated;
	}
	return best_cpu;
}

extern "C" void irq_matrix_online(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	BUG_ON(cm->online);

	if (!cm->initialized) {
		cm->available = m->alloc_size;
		cm->available -= cm->managed + m->systembits_inalloc;
		cm->initialized = true;
	}
	m->global_available += cm->available;
	cm->online = true;
	m->online_maps++;
	trace_irq_matrix_online(m);
}

extern "C" void irq_matrix_offline(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	// The row keeps its bits and counters: they are valid again when the CPU returns.
	m->global_available -= cm->available;
	cm->online = false;
	m->online_maps--;
	trace_irq_matrix_offline(m);
}

extern "C" void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	BUG_ON(bit >= m->matrix_bits);
	// System vectors are the same on every CPU: they can only be marked while the boot CPU alone
	// is online, and once it is, only by replacing a vector it already holds.
	BUG_ON(m->online_maps > 1 || (m->online_maps && !replace));

	set_bit(bit, m->system_map);
	if (replace) {
		BUG_ON(!test_and_clear_bit(bit, cm->alloc_map));
		cm->allocated--;
		m->total_allocated--;
	}
	if (bit >= m->alloc_start && bit < m->alloc_end)
		m->systembits_inalloc++;

	trace_irq_matrix_assign_system(bit, m);
}

extern "C" int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, failed_cpu;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
		unsigned int bit = matrix_alloc_area(m, cm, true);

		if (bit >= m->alloc_end)
			goto cleanup;
		cm->managed++;
		if (cm->online) {
			cm->available--;
			m->global_available--;
		}
		trace_irq_matrix_reserve_managed(bit, cpu, m, cm);
	}
	return 0;

cleanup:
	failed_cpu = cpu;
	for_each_cpu(cpu, msk) {
		if (cpu == failed_cpu)
			break;
		irq_matrix_remove_managed(m, cpumask_of(cpu));
	}
	return -ENOSPC;
}

extern "C" void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
		unsigned int end = m->alloc_end;

		if (WARN_ON_ONCE(!cm->managed))
			return;

		// Any managed reservation that is not in use will do: reservations are not tied to a vector.
		unsigned int bit = (unsigned int)find_next_andnot_bit(cm->managed_map, cm->alloc_map, end, 0);
		if (WARN_ON_ONCE(bit >= end))
			return;

		clear_bit(bit, cm->managed_map);
		cm->managed--;
		if (cm->online) {
			cm->available++;
			m->global_available++;
		}
		trace_irq_matrix_remove_managed(bit, cpu, m, cm);
	}
}

extern "C" int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu)
{
	if (cpumask_empty(msk))
		return -EINVAL;

	unsigned int cpu = matrix_find_best_cpu_managed(m, msk);
	if (cpu == NO_CPU)
		return -ENOSPC;

	struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
	unsigned int end = m->alloc_end;
	unsigned int bit = (unsigned int)find_next_andnot_bit(cm->managed_map, cm->alloc_map, end, 0);
	if (bit >= end)
		return -ENOSPC;

	// The reservation already took this vector out of the available count.
	set_bit(bit, cm->alloc_map);
	cm->allocated++;
	cm->managed_allocated++;
	m->total_allocated++;
	*mapped_cpu = cpu;
	trace_irq_matrix_alloc_managed(bit, cpu, m, cm);
	return (int)bit;
}

extern "C" void irq_matrix_assign(struct irq_matrix *m, unsigned int bit)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	if (WARN_ON_ONCE(bit < m->alloc_start || bit >= m->alloc_end))
		return;
	if (WARN_ON_ONCE(test_and_set_bit(bit, cm->alloc_map)))
		return;
	cm->allocated++;
	m->total_allocated++;
	cm->available--;
	m->global_available--;
	trace_irq_matrix_assign(bit, smp_processor_id(), m, cm);
}

extern "C" void irq_matrix_reserve(struct irq_matrix *m)
{
	// The reservation is counted anyway: activation will find a vector, or report the shortage then.
	if (m->global_reserved == m->global_available)
		pr_warn("Interrupt reservation exceeds available resources\n");

	m->global_reserved++;
	trace_irq_matrix_reserve(m);
}

extern "C" void irq_matrix_remove_reserved(struct irq_matrix *m)
{
	m->global_reserved--;
	trace_irq_matrix_remove_reserved(m);
}

extern "C" int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved,
				unsigned int *mapped_cpu)
{
	if (cpumask_empty(msk))
		return -EINVAL;

	unsigned int cpu = matrix_find_best_cpu(m, msk);
	if (cpu == NO_CPU)
		return -ENOSPC;

	struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
	unsigned int bit = matrix_alloc_area(m, cm, false);
	if (bit >= m->alloc_end)
		return -ENOSPC;

	cm->allocated++;
	cm->available--;
	m->total_allocated++;
	m->global_available--;
	if (reserved)
		m->global_reserved--;
	*mapped_cpu = cpu;
	trace_irq_matrix_alloc(bit, cpu, m, cm);
	return (int)bit;
}

extern "C" void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed)
{
	struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

	if (WARN_ON_ONCE(bit < m->alloc_start || bit >= m->alloc_end))
		return;
	if (WARN_ON_ONCE(!test_and_clear_bit(bit, cm->alloc_map)))
		return;

	cm->allocated--;
	if (managed) {
		// The managed reservation stays: the vector returns to it, not to the available pool.
		cm->managed_allocated--;
		if (cm->online)
			m->total_allocated--;
	} else {
		cm->available++;
		if (cm->online) {
			m->total_allocated--;
			m->global_available++;
		}
	}
	trace_irq_matrix_free(bit, cpu, m, cm);
}

extern "C" unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	if (!cpudown)
		return m->global_available;
	return m->global_available - cm->available;
}

extern "C" unsigned int irq_matrix_reserved(struct irq_matrix *m)
{
	return m->global_reserved;
}

extern "C" unsigned int irq_matrix_allocated(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	return cm->allocated - cm->managed_allocated;
}
