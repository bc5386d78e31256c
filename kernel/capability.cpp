// Capability checks of the current task.
#include <zorvo/capability.h>
#include <zorvo/cred.h>
#include <zorvo/sched.h>
#include <zorvo/user_namespace.h>

// Not built yet: capability rules (nested user namespaces, auditing, the superuser flag); a
// capability counts when the caller's effective set holds it and ns is the initial namespace.
extern "C" bool ns_capable(struct user_namespace *ns, int cap)
{
	const struct cred *cred = current_cred();

	return ns == &init_user_ns && cred->user_ns == ns && cap_raised(cred->cap_effective, cap);
}

extern "C" bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}
