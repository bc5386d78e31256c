/* Program execution: loading a program into a fresh address space and starting it. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/errno.h>

/* Not built yet: program execution and the file system it reads from; no file exists to run. */
static inline int kernel_execve(const char *, const char *const *, const char *const *)
{
	return -ENOENT;
}
