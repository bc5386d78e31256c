// Symbolic names of error numbers, for messages such as %pe.
#include <zorvo/compiler.h>
#include <zorvo/errname.h>

// Numbers 1-133: the system-call error list (41 and 58 are unused; where two names share a
// number the table holds one of them).
static const char *const names_0[] = {
	nullptr,       "-EPERM",          "-ENOENT",         "-ESRCH",           "-EINTR",
	"-EIO",        "-ENXIO",          "-E2BIG",          "-ENOEXEC",         "-EBADF",
	"-ECHILD",     "-EAGAIN",         "-ENOMEM",         "-EACCES",          "-EFAULT",
	"-ENOTBLK",    "-EBUSY",          "-EEXIST",         "-EXDEV",           "-ENODEV",
	"-ENOTDIR",    "-EISDIR",         "-EINVAL",         "-ENFILE",          "-EMFILE",
	"-ENOTTY",     "-ETXTBSY",        "-EFBIG",          "-ENOSPC",          "-ESPIPE",
	"-EROFS",      "-EMLINK",         "-EPIPE",          "-EDOM",            "-ERANGE",
	"-EDEADLK",    "-ENAMETOOLONG",   "-ENOLCK",         "-ENOSYS",          "-ENOTEMPTY",
	"-ELOOP",      nullptr,           "-ENOMSG",         "-EIDRM",           "-ECHRNG",
	"-EL2NSYNC",   "-EL3HLT",         "-EL3RST",         "-ELNRNG",          "-EUNATCH",
	"-ENOCSI",     "-EL2HLT",         "-EBADE",          "-EBADR",           "-EXFULL",
	"-ENOANO",     "-EBADRQC",        "-EBADSLT",        nullptr,            "-EBFONT",
	"-ENOSTR",     "-ENODATA",        "-ETIME",          "-ENOSR",           "-ENONET",
	"-ENOPKG",     "-EREMOTE",        "-ENOLINK",        "-EADV",            "-ESRMNT",
	"-ECOMM",      "-EPROTO",         "-EMULTIHOP",      "-EDOTDOT",         "-EBADMSG",
	"-EOVERFLOW",  "-ENOTUNIQ",       "-EBADFD",         "-EREMCHG",         "-ELIBACC",
	"-ELIBBAD",    "-ELIBSCN",        "-ELIBMAX",        "-ELIBEXEC",        "-EILSEQ",
	"-ERESTART",   "-ESTRPIPE",       "-EUSERS",         "-ENOTSOCK",        "-EDESTADDRREQ",
	"-EMSGSIZE",   "-EPROTOTYPE",     "-ENOPROTOOPT",    "-EPROTONOSUPPORT", "-ESOCKTNOSUPPORT",
	"-EOPNOTSUPP", "-EPFNOSUPPORT",   "-EAFNOSUPPORT",   "-EADDRINUSE",      "-EADDRNOTAVAIL",
	"-ENETDOWN",   "-ENETUNREACH",    "-ENETRESET",      "-ECONNABORTED",    "-ECONNRESET",
	"-ENOBUFS",    "-EISCONN",        "-ENOTCONN",       "-ESHUTDOWN",       "-ETOOMANYREFS",
	"-ETIMEDOUT",  "-ECONNREFUSED",   "-EHOSTDOWN",      "-EHOSTUNREACH",    "-EALREADY",
	"-EINPROGRESS", "-ESTALE",        "-EUCLEAN",        "-ENOTNAM",         "-ENAVAIL",
	"-EISNAM",     "-EREMOTEIO",      "-EDQUOT",         "-ENOMEDIUM",       "-EMEDIUMTYPE",
	"-ECANCELED",  "-ENOKEY",         "-EKEYEXPIRED",    "-EKEYREVOKED",     "-EKEYREJECTED",
	"-EOWNERDEAD", "-ENOTRECOVERABLE", "-ERFKILL",       "-EHWPOISON",
};
static_assert(ARRAY_SIZE(names_0) == 134, "error names 0-133");

// Numbers 512-530: kernel-internal codes that never reach user space.
static const char *const names_512[] = {
	"-ERESTARTSYS",   "-ERESTARTNOINTR", "-ERESTARTNOHAND",  "-ENOIOCTLCMD",  "-ERESTART_RESTARTBLOCK",
	"-EPROBE_DEFER",  "-EOPENSTALE",     "-ENOPARAM",        nullptr,         "-EBADHANDLE",
	"-ENOTSYNC",      "-EBADCOOKIE",     "-ENOTSUPP",        "-ETOOSMALL",    "-ESERVERFAULT",
	"-EBADTYPE",      "-EJUKEBOX",       "-EIOCBQUEUED",     "-ERECALLCONFLICT",
};
static_assert(ARRAY_SIZE(names_512) == 19, "error names 512-530");

extern "C" const char *errname(int err)
{
	unsigned int n = err < 0 ? 0u - (unsigned int)err : (unsigned int)err;
	const char *name = nullptr;

	if (n < ARRAY_SIZE(names_0))
		name = names_0[n];
	else if (n >= 512 && n - 512 < ARRAY_SIZE(names_512))
		name = names_512[n - 512];
	if (!name)
		return nullptr;
	return err > 0 ? name + 1 : name;
}
