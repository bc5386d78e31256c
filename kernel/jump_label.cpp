// Static keys.
#include <zorvo/init.h>
#include <zorvo/jump_label.h>

// Not built yet: static keys are plain variables until code patching exists.
extern "C" void __init jump_label_init(void)
{
}
