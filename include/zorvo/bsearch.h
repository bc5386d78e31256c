/* Binary search in a sorted array. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#ifdef ZORVO_HOST
/* The C library's bsearch has the same contract; ours is tested renamed. */
#include <stdlib.h>
#else
__BEGIN_C
/* An element for which cmp(key, element) == 0, or NULL. */
void *bsearch(const void *key, const void *base, size_t num, size_t size,
              int (*cmp)(const void *key, const void *elt));
__END_C
#endif
