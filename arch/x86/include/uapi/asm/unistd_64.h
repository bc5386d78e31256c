/* System-call numbers of 64-bit programs. */
#pragma once

#define __NR_execve 59
#define __NR_arch_prctl 158
