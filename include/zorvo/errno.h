/* Kernel-internal error numbers; user-visible ones come from the uapi header. */
#pragma once
#ifndef ZORVO_HOST
#include <uapi/asm-generic/errno.h>
#else
#include <errno.h>
#endif
#define ERESTARTSYS 512
#define ERESTARTNOINTR 513
#define ERESTARTNOHAND 514
#define ENOIOCTLCMD 515
#define ERESTART_RESTARTBLOCK 516
#define EPROBE_DEFER 517
#define ENOTSUPP 524
