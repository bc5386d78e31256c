/* In-place heapsort of arrays with caller comparison and optional caller swap. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

typedef int (*cmp_func_t)(const void *a, const void *b);
typedef int (*cmp_r_func_t)(const void *a, const void *b, const void *priv);
typedef void (*swap_func_t)(void *a, void *b, int size);
typedef void (*swap_r_func_t)(void *a, void *b, int size, const void *priv);

__BEGIN_C
/* Sorts num elements of size bytes in ascending order of cmp_func (not stable). A NULL swap_func
 * exchanges the elements with a built-in swap chosen by size. */
void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
            const void *priv);
void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);
__END_C
