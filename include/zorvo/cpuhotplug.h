/* CPU hotplug states a CPU passes through on its way up and down. */
#pragma once

/* Not built yet: CPU hotplug; only the end state of a CPU coming up is named. */
enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_ONLINE = 1,
};
