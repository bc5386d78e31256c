// Included by test files after the C library's headers and before any kernel header.
// <zorvo/types.h> declares __le64/__be64 as u64 (unsigned long) while the C library's statx
// headers, pulled in by GoogleTest, declare them as unsigned long long; renaming them while the
// (once-only) header is read keeps the two apart.
#pragma once
#define __le64 zorvo_test_le64
#define __be64 zorvo_test_be64
#include <zorvo/types.h>
#undef __le64
#undef __be64
