/* Trace events of the x86 vector domain: configuration, moves, reservations and releases. */
#pragma once

/* Not built yet: tracing; the irq_vectors events are not recorded. */
static inline void trace_vector_config(unsigned int irq, unsigned int vector, unsigned int cpu, unsigned int apicdest)
{
	(void)irq, (void)vector, (void)cpu, (void)apicdest;
}
static inline void trace_vector_update(unsigned int irq, unsigned int vector, unsigned int cpu,
				       unsigned int prev_vector, unsigned int prev_cpu)
{
	(void)irq, (void)vector, (void)cpu, (void)prev_vector, (void)prev_cpu;
}
static inline void trace_vector_clear(unsigned int irq, unsigned int vector, unsigned int cpu,
				      unsigned int prev_vector, unsigned int prev_cpu)
{
	(void)irq, (void)vector, (void)cpu, (void)prev_vector, (void)prev_cpu;
}
static inline void trace_vector_reserve_managed(unsigned int irq, int ret) { (void)irq, (void)ret; }
static inline void trace_vector_reserve(unsigned int irq, int ret) { (void)irq, (void)ret; }
static inline void trace_vector_alloc(unsigned int irq, int vector, bool reserved, int ret)
{
	(void)irq, (void)vector, (void)reserved, (void)ret;
}
static inline void trace_vector_alloc_managed(unsigned int irq, int vector, int ret)
{
	(void)irq, (void)vector, (void)ret;
}
static inline void trace_vector_activate(unsigned int irq, bool is_managed, bool can_reserve, bool reserve)
{
	(void)irq, (void)is_managed, (void)can_reserve, (void)reserve;
}
static inline void trace_vector_deactivate(unsigned int irq, bool is_managed, bool can_reserve, bool reserve)
{
	(void)irq, (void)is_managed, (void)can_reserve, (void)reserve;
}
static inline void trace_vector_teardown(unsigned int irq, bool is_managed, bool has_reserved)
{
	(void)irq, (void)is_managed, (void)has_reserved;
}
static inline void trace_vector_setup(unsigned int irq, bool is_legacy, int ret) { (void)irq, (void)is_legacy, (void)ret; }
static inline void trace_vector_free_moved(unsigned int irq, unsigned int cpu, unsigned int vector, bool is_managed)
{
	(void)irq, (void)cpu, (void)vector, (void)is_managed;
}

/* The per-vector entry and exit events of the system interrupts handled by the dispatch glue. */
static inline void trace_x86_platform_ipi_entry(int vector) { (void)vector; }
static inline void trace_x86_platform_ipi_exit(int vector) { (void)vector; }
static inline void trace_thermal_apic_entry(int vector) { (void)vector; }
static inline void trace_thermal_apic_exit(int vector) { (void)vector; }
