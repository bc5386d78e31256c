/* Sleepable read-copy-update: RCU whose readers may sleep, with one domain per user. */
#pragma once
#include <zorvo/compiler.h>

/* Not built yet: sleepable grace periods; one CPU runs, so a domain only counts its readers. */
struct srcu_usage {
	int unused;
};
struct srcu_struct {
	struct srcu_usage *srcu_sup;
	int readers;
};

static inline int init_srcu_struct(struct srcu_struct *ssp)
{
	ssp->srcu_sup = nullptr;
	ssp->readers = 0;
	return 0;
}
static inline void cleanup_srcu_struct(struct srcu_struct *) {}
static inline int __srcu_read_lock(struct srcu_struct *ssp)
{
	ssp->readers++;
	barrier();
	return 0;
}
static inline void __srcu_read_unlock(struct srcu_struct *ssp, int)
{
	barrier();
	ssp->readers--;
}
static inline int srcu_read_lock(struct srcu_struct *ssp) { return __srcu_read_lock(ssp); }
static inline void srcu_read_unlock(struct srcu_struct *ssp, int idx) { __srcu_read_unlock(ssp, idx); }
static inline void synchronize_srcu(struct srcu_struct *) { barrier(); }

__BEGIN_C
void srcu_init(void);
__END_C
