// Host stand-ins the TSC calibration tests steer.
#pragma once
#include <zorvo/types.h>

struct legacy_pic;

extern u32 test_hpet_counter;
extern u32 test_hpet_period;
extern int test_hpet_enabled;
extern struct legacy_pic test_pic;
