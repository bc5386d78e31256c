/*
 * Atomic integers and reference counts. Every operation is a single locked instruction (or a
 * plain aligned load/store for read and set), fully ordered unless the name says _relaxed,
 * _acquire or _release.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

typedef struct {
	int counter;
} atomic_t;
typedef struct {
	long counter;
} atomic_long_t;
typedef struct {
	s64 counter;
} atomic64_t;

#define ATOMIC_INIT(i) {(i)}
#define ATOMIC_LONG_INIT(i) {(i)}
#define ATOMIC64_INIT(i) {(i)}

#define ZORVO_ATOMIC_OPS(prefix, atype, T)                                                         \
	static inline T prefix##_read(const atype *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); } \
	static inline T prefix##_read_acquire(const atype *v)                                      \
	{                                                                                          \
		return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE);                             \
	}                                                                                          \
	static inline void prefix##_set(atype *v, T i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); } \
	static inline void prefix##_set_release(atype *v, T i)                                     \
	{                                                                                          \
		__atomic_store_n(&v->counter, i, __ATOMIC_RELEASE);                                \
	}                                                                                          \
	static inline void prefix##_add(T i, atype *v) { __atomic_fetch_add(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline void prefix##_sub(T i, atype *v) { __atomic_fetch_sub(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline void prefix##_inc(atype *v) { prefix##_add(1, v); }                          \
	static inline void prefix##_dec(atype *v) { prefix##_sub(1, v); }                          \
	static inline void prefix##_or(T i, atype *v) { __atomic_fetch_or(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline void prefix##_and(T i, atype *v) { __atomic_fetch_and(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline void prefix##_andnot(T i, atype *v) { prefix##_and(~i, v); }                \
	static inline T prefix##_fetch_add(T i, atype *v) { return __atomic_fetch_add(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T prefix##_fetch_sub(T i, atype *v) { return __atomic_fetch_sub(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T prefix##_fetch_or(T i, atype *v) { return __atomic_fetch_or(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T prefix##_fetch_and(T i, atype *v) { return __atomic_fetch_and(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T prefix##_fetch_andnot(T i, atype *v) { return prefix##_fetch_and(~i, v); } \
	static inline T prefix##_add_return(T i, atype *v) { return prefix##_fetch_add(i, v) + i; } \
	static inline T prefix##_sub_return(T i, atype *v) { return prefix##_fetch_sub(i, v) - i; } \
	static inline T prefix##_inc_return(atype *v) { return prefix##_add_return(1, v); }        \
	static inline T prefix##_dec_return(atype *v) { return prefix##_sub_return(1, v); }        \
	static inline bool prefix##_dec_and_test(atype *v) { return prefix##_dec_return(v) == 0; } \
	static inline bool prefix##_inc_and_test(atype *v) { return prefix##_inc_return(v) == 0; } \
	static inline bool prefix##_sub_and_test(T i, atype *v) { return prefix##_sub_return(i, v) == 0; } \
	static inline T prefix##_xchg(atype *v, T n) { return __atomic_exchange_n(&v->counter, n, __ATOMIC_SEQ_CST); } \
	static inline T prefix##_cmpxchg(atype *v, T o, T n)                                        \
	{                                                                                          \
		__atomic_compare_exchange_n(&v->counter, &o, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
		return o;                                                                          \
	}                                                                                          \
	static inline bool prefix##_try_cmpxchg(atype *v, T *o, T n)                                \
	{                                                                                          \
		return __atomic_compare_exchange_n(&v->counter, o, n, false, __ATOMIC_SEQ_CST,     \
						   __ATOMIC_SEQ_CST);                              \
	}                                                                                          \
	static inline bool prefix##_try_cmpxchg_acquire(atype *v, T *o, T n)                        \
	{                                                                                          \
		return __atomic_compare_exchange_n(&v->counter, o, n, false, __ATOMIC_ACQUIRE,     \
						   __ATOMIC_ACQUIRE);                              \
	}                                                                                          \
	static inline bool prefix##_try_cmpxchg_release(atype *v, T *o, T n)                        \
	{                                                                                          \
		return __atomic_compare_exchange_n(&v->counter, o, n, false, __ATOMIC_RELEASE,     \
						   __ATOMIC_RELAXED);                              \
	}                                                                                          \
	/* Adds a unless the value is u; true when it added. */                                    \
	static inline bool prefix##_add_unless(atype *v, T a, T u)                                  \
	{                                                                                          \
		T c = prefix##_read(v);                                                            \
		do {                                                                               \
			if (c == u)                                                                \
				return false;                                                      \
		} while (!prefix##_try_cmpxchg(v, &c, c + a));                                     \
		return true;                                                                       \
	}                                                                                          \
	static inline bool prefix##_inc_not_zero(atype *v) { return prefix##_add_unless(v, 1, 0); }

ZORVO_ATOMIC_OPS(atomic, atomic_t, int)
ZORVO_ATOMIC_OPS(atomic_long, atomic_long_t, long)
ZORVO_ATOMIC_OPS(atomic64, atomic64_t, s64)
#undef ZORVO_ATOMIC_OPS

/*
 * Reference counts: an atomic count that saturates instead of wrapping, so a leak or an extra
 * put cannot bring an object back to life or free it twice.
 */
typedef struct {
	atomic_t refs;
} refcount_t;
#define REFCOUNT_INIT(n) {ATOMIC_INIT(n)}
#define REFCOUNT_SATURATED (INT32_MIN / 2)

static inline void refcount_set(refcount_t *r, int n) { atomic_set(&r->refs, n); }
static inline unsigned int refcount_read(const refcount_t *r) { return (unsigned int)atomic_read(&r->refs); }
static inline void refcount_add(int i, refcount_t *r)
{
	int old = atomic_fetch_add(i, &r->refs);
	if (old <= 0 || old + i <= 0) [[unlikely]]
		atomic_set(&r->refs, REFCOUNT_SATURATED);
}
static inline void refcount_inc(refcount_t *r) { refcount_add(1, r); }
static inline bool refcount_inc_not_zero(refcount_t *r)
{
	int c = atomic_read(&r->refs);
	do {
		if (c == 0)
			return false;
		if (c < 0)
			return true; /* saturated: stays so */
	} while (!atomic_try_cmpxchg(&r->refs, &c, c + 1));
	return true;
}
/* True when this put dropped the last reference. */
static inline bool refcount_sub_and_test(int i, refcount_t *r)
{
	int old = atomic_fetch_sub(i, &r->refs);
	if (old == i)
		return true;
	if (old < 0 || old - i < 0) [[unlikely]]
		atomic_set(&r->refs, REFCOUNT_SATURATED);
	return false;
}
static inline bool refcount_dec_and_test(refcount_t *r) { return refcount_sub_and_test(1, r); }
static inline void refcount_dec(refcount_t *r) { (void)refcount_dec_and_test(r); }
