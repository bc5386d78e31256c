// The kernel's calendar and timezone structures share their names with the C library's: files
// that use both see the kernel's under other names. The C library's headers come first.
#pragma once
#include <sys/time.h>
#include <time.h>
#include <ctime>
#include <gtest/gtest.h>
#define tm zorvo_tm
#define timezone zorvo_timezone
#define sys_tz zorvo_sys_tz
