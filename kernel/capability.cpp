// Capability checks of the current task.
#include <zorvo/capability.h>
#include <zorvo/cred.h>
#include <zorvo/errno.h>
#include <zorvo/sched.h>
#include <zorvo/user_namespace.h>

// Not built yet: capability rules (nested user namespaces, auditing, the superuser flag); a
// capability counts when the credentials' effective set holds it in their own namespace.
extern "C" int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int)
{
	return (cred->user_ns == ns && cap_raised(cred->cap_effective, cap)) ? 0 : -EPERM;
}

extern "C" bool ns_capable(struct user_namespace *ns, int cap)
{
	return security_capable(current_cred(), ns, cap, CAP_OPT_NONE) == 0;
}

extern "C" bool has_capability_noaudit(struct task_struct *t, int cap)
{
	const struct cred *cred = t->real_cred;

	// A record that has no credentials (one still being set up) holds no capability.
	return cred && security_capable(cred, &init_user_ns, cap, CAP_OPT_NOAUDIT) == 0;
}

extern "C" bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}
