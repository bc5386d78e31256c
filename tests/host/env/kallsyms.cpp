// Host stand-in for the kernel symbol table, for tests that format addresses without one: no
// address has a symbol, so every form prints the bare address as the kernel's would. Tests of
// the table itself link kernel/kallsyms.cpp, whose definitions take precedence over these.
#include <stdio.h>
#include <zorvo/kallsyms.h>

extern "C" {
int sprint_symbol(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}
int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}
int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}
int sprint_backtrace(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}
int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}
}
