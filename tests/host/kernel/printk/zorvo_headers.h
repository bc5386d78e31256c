// Kernel headers for the log's test files, which include GoogleTest (and with it the C library)
// first. <zorvo/types.h> declares __le64/__be64 as u64 while the C library's headers use
// unsigned long long; the rename keeps the two apart in test files.
#pragma once
#define __le64 zorvo_test_le64
#define __be64 zorvo_test_be64
#include <zorvo/console.h>
#include <zorvo/errno.h>
#include <zorvo/moduleparam.h>
#include <zorvo/printk.h>
#include "../../../../kernel/printk/internal.h"
#include "../../../../kernel/printk/printk_ringbuffer.h"
#include "ioport.h"
#include "sched_clock.h"
#undef __le64
#undef __be64
