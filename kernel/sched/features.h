/*
 * The scheduler's feature switches. They are constants here: each names a piece of behaviour that
 * is always on (or always off), and sched_feat() only marks in the code where that behaviour acts.
 */
#pragma once

enum {
	__SCHED_FEAT_PLACE_LAG,
	__SCHED_FEAT_PLACE_DEADLINE_INITIAL,
	__SCHED_FEAT_PLACE_REL_DEADLINE,
	__SCHED_FEAT_RUN_TO_PARITY,
	__SCHED_FEAT_PREEMPT_SHORT,
	__SCHED_FEAT_NEXT_BUDDY,
	__SCHED_FEAT_PICK_BUDDY,
	__SCHED_FEAT_DELAY_DEQUEUE,
	__SCHED_FEAT_DELAY_ZERO,
	__SCHED_FEAT_WAKEUP_PREEMPTION,
	__SCHED_FEAT_CACHE_HOT_BUDDY,
	__SCHED_FEAT_SIS_UTIL,
	__SCHED_FEAT_LB_MIN,
	__SCHED_FEAT_ATTACH_AGE_LOAD,
	__SCHED_FEAT_WA_IDLE,
	__SCHED_FEAT_WA_WEIGHT,
	__SCHED_FEAT_WA_BIAS,
	__SCHED_FEAT_UTIL_EST,
	__SCHED_FEAT_NI_RANDOM,
	__SCHED_FEAT_DOUBLE_TICK,
	__SCHED_FEAT_HRTICK,
	__SCHED_FEAT_HRTICK_DL,
	__SCHED_FEAT_NONTASK_CAPACITY,
	__SCHED_FEAT_TTWU_QUEUE,
	__SCHED_FEAT_WARN_DOUBLE_CLOCK,
	__SCHED_FEAT_RT_PUSH_IPI,
	__SCHED_FEAT_RT_RUNTIME_SHARE,
	__SCHED_FEAT_LATENCY_WARN,
	__SCHED_FEAT_NR,
};
static_assert(__SCHED_FEAT_NR == 28);

/* Reached only for a switch whose setting is not fixed here: a compile error at its use. */
bool sched_feat_not_fixed_here(void);

/* The settings of the fair class's switches; the others are fixed with the code that reads them. */
static constexpr bool sched_feat_setting(int feat)
{
	switch (feat) {
	case __SCHED_FEAT_NEXT_BUDDY:
	case __SCHED_FEAT_LB_MIN:
		return false;
	case __SCHED_FEAT_PLACE_LAG:
	case __SCHED_FEAT_PLACE_DEADLINE_INITIAL:
	case __SCHED_FEAT_PLACE_REL_DEADLINE:
	case __SCHED_FEAT_RUN_TO_PARITY:
	case __SCHED_FEAT_PREEMPT_SHORT:
	case __SCHED_FEAT_PICK_BUDDY:
	case __SCHED_FEAT_DELAY_DEQUEUE:
	case __SCHED_FEAT_DELAY_ZERO:
	case __SCHED_FEAT_WAKEUP_PREEMPTION:
	case __SCHED_FEAT_CACHE_HOT_BUDDY:
	case __SCHED_FEAT_SIS_UTIL:
	case __SCHED_FEAT_ATTACH_AGE_LOAD:
	case __SCHED_FEAT_WA_IDLE:
	case __SCHED_FEAT_WA_WEIGHT:
	case __SCHED_FEAT_WA_BIAS:
	case __SCHED_FEAT_UTIL_EST:
	case __SCHED_FEAT_NI_RANDOM:
		return true;
	default:
		return sched_feat_not_fixed_here();
	}
}

/* A compile-time constant: code under a switch that is off is dropped. */
template <bool setting> struct sched_feat_constant {
	static constexpr bool value = setting;
};
#define sched_feat(x) (sched_feat_constant<sched_feat_setting(__SCHED_FEAT_##x)>::value)
