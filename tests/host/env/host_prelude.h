/*
 * Included first in every host-test translation unit. The kernel's section markers (__init and
 * friends) are empty macros in host builds, and some C and C++ library headers use those names
 * as identifiers: including those headers here, before any kernel header, keeps them intact.
 */
#pragma once
#ifdef __cplusplus
#include <cstdlib>
#include <memory>
#include <numeric>
#else
#include <stdlib.h>
#endif
