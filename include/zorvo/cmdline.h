/* Command-line helpers: argument vectors, integer lists, sizes, name=value words. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
/* Splits str at white space into a NULL-terminated vector; NULL when out of memory. */
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);

/* 0: no number; 1: a number ends the list; 2: a number followed by ','; 3: followed by '-'. */
int get_option(char **str, int *pint);
/* Fills ints[1..] from a list such as "1,3-5,8" and stores the count in ints[0] (nints == 0:
 * count only). Returns where parsing stopped. */
char *get_options(const char *str, int nints, int *ints);
/* A number with an optional K, M, G, T, P or E suffix (powers of 1024). */
unsigned long long memparse(const char *ptr, char **retptr);
/* Splits the next word of a writable command line into *param and *val (NULL without '=');
 * returns the rest with leading spaces skipped. */
char *next_arg(char *args, char **param, char **val);
/* Is option one of the comma-separated words of str? */
bool parse_option_str(const char *str, const char *option);
__END_C
