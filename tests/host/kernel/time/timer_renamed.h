// The timer wheel's deletion call shares its name with the C library's POSIX timer call: files
// that see both get the kernel's under another name. The C library's header comes first.
#pragma once
#include <time.h>
#define timer_delete zorvo_timer_delete
