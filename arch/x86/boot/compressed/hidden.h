/*
 * Included first in every C++ file of the protected-mode part: all symbols are local to the
 * image, so the compiler addresses them RIP-relative and never through a GOT.
 */
#pragma GCC visibility push(hidden)
