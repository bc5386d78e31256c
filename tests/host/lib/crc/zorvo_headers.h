// Kernel headers for test files that also include the C library's. <zorvo/types.h> declares
// __le64/__be64 as u64 (unsigned long) while the C library's statx headers, pulled in by
// GoogleTest, declare them as unsigned long long; the rename keeps both apart in test files.
#pragma once
#define __le64 zorvo_test_le64
#define __be64 zorvo_test_be64
#include <zorvo/crc-t10dif.h>
#include <zorvo/crc16.h>
#include <zorvo/crc32.h>
#include <zorvo/crc64.h>
#undef __le64
#undef __be64
