/* The fair class's queue: one per CPU in the runqueue. */
#pragma once
#include <zorvo/sched/entity.h>

struct rq;

struct cfs_rq {
	struct load_weight load;
	u32 nr_running;
	u32 h_nr_queued;
	u32 h_nr_runnable;
	u32 idle_nr_running;
	u32 idle_h_nr_running;
	u32 h_nr_delayed;
	s64 avg_vruntime;
	u64 avg_load;
	u64 zero_vruntime;
	struct rb_root_cached tasks_timeline;
	struct sched_entity *curr;
	struct sched_entity *next;
	struct sched_avg avg;
	struct rq *rq;
};
