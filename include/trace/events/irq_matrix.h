/* Trace events of the vector matrix: global counters, system-vector marks and per-CPU operations. */
#pragma once
#include <zorvo/irq_matrix.h>

/* Not built yet: tracing; the irq_matrix events are not recorded. */
static inline void trace_irq_matrix_online(struct irq_matrix *m) { (void)m; }
static inline void trace_irq_matrix_offline(struct irq_matrix *m) { (void)m; }
static inline void trace_irq_matrix_reserve(struct irq_matrix *m) { (void)m; }
static inline void trace_irq_matrix_remove_reserved(struct irq_matrix *m) { (void)m; }
static inline void trace_irq_matrix_assign_system(int bit, struct irq_matrix *m) { (void)bit, (void)m; }
static inline void trace_irq_matrix_reserve_managed(int bit, unsigned int cpu, struct irq_matrix *m,
						    struct cpumap *cmap)
{
	(void)bit, (void)cpu, (void)m, (void)cmap;
}
static inline void trace_irq_matrix_remove_managed(int bit, unsigned int cpu, struct irq_matrix *m,
						   struct cpumap *cmap)
{
	(void)bit, (void)cpu, (void)m, (void)cmap;
}
static inline void trace_irq_matrix_alloc_managed(int bit, unsigned int cpu, struct irq_matrix *m,
						  struct cpumap *cmap)
{
	(void)bit, (void)cpu, (void)m, (void)cmap;
}
static inline void trace_irq_matrix_assign(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cmap)
{
	(void)bit, (void)cpu, (void)m, (void)cmap;
}
static inline void trace_irq_matrix_alloc(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cmap)
{
	(void)bit, (void)cpu, (void)m, (void)cmap;
}
static inline void trace_irq_matrix_free(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cmap)
{
	(void)bit, (void)cpu, (void)m, (void)cmap;
}
