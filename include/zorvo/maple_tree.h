/* The maple tree: ranges in a B-tree. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void maple_tree_init(void);
__END_C
