// Host stand-in for the I/O port space (see ioport.cpp).
#pragma once
#include <zorvo/types.h>

struct host_ioport_model {
	u32 (*in)(struct host_ioport_model *m, u16 port, int size);
	void (*out)(struct host_ioport_model *m, u16 port, u32 value, int size);
};

extern "C" void host_ioport_set_model(struct host_ioport_model *model);
