/* The initial RAM file system and the mounting of the root file system. */
#pragma once
#include <zorvo/compiler.h>

/* Not built yet: unpacking the initial RAM file system; nothing is unpacked, nothing to wait for. */
static inline void wait_for_initramfs(void) {}
/* Not built yet: mounting the real root file system; there are no file systems. */
static inline void prepare_namespace(void) {}
