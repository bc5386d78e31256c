// The kernel's calendar, timezone and timer-deletion names are also the C library's: files that
// use both see the kernel's under other names. The C library's headers come first.
#pragma once
#include <sys/time.h>
#include <time.h>
#include <ctime>
#include <gtest/gtest.h>
#define tm zorvo_tm
#define timezone zorvo_timezone
#define sys_tz zorvo_sys_tz
#define timer_delete zorvo_timer_delete
