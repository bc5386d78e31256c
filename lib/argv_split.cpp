// Splitting a command string into an argument vector.
#include <zorvo/cmdline.h>
#include <zorvo/ctype.h>
#include <zorvo/slab.h>
#include <zorvo/string.h>

// The largest string a single allocation may hold.
static constexpr size_t ARGV_STR_MAX = 4ul << 20;

static int count_argc(const char *str)
{
	int count = 0;
	bool was_space = true;

	for (; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

__BEGIN_C

// The vector's hidden slot before element 0 holds the duplicated string the words point into.
void argv_free(char **argv)
{
	if (!argv)
		return;
	argv--;
	kfree(argv[0]);
	kfree(argv);
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	size_t len = strnlen(str, ARGV_STR_MAX - 1);
	char *argv_str = (char *)kmalloc(len + 1, gfp);
	char **argv, **argv_ret;
	bool was_space = true;
	int argc;

	if (!argv_str)
		return nullptr;
	memcpy(argv_str, str, len);
	argv_str[len] = '\0';

	argc = count_argc(argv_str);
	argv = (char **)kmalloc_array(argc + 2, sizeof(*argv), gfp);
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	argv_ret = ++argv;
	for (char *p = argv_str; *p; p++) {
		if (isspace(*p)) {
			was_space = true;
			*p = '\0';
		} else if (was_space) {
			was_space = false;
			*argv++ = p;
		}
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}

__END_C
