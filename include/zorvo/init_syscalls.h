/* File operations start-up performs on the root file system before any process has files. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/errno.h>

/* Not built yet: the file system; no path exists, so no program is executable. */
static inline int init_eaccess(const char *) { return -ENOENT; }
