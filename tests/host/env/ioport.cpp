// Host stand-in for the I/O port space: accesses go to a model that a test installs; without one,
// reads float high (all ones) and writes are dropped, as on an empty bus.
#include <asm/io.h>
#include "ioport.h"

static struct host_ioport_model *current_model;

extern "C" void host_ioport_set_model(struct host_ioport_model *model) { current_model = model; }

extern "C" u32 zorvo_host_port_in(u16 port, int size)
{
	if (current_model && current_model->in)
		return current_model->in(current_model, port, size);
	return size == 1 ? 0xffu : size == 2 ? 0xffffu : 0xffffffffu;
}

extern "C" void zorvo_host_port_out(u16 port, u32 value, int size)
{
	if (current_model && current_model->out)
		current_model->out(current_model, port, value, size);
}
