// Command-line helpers: integers and integer lists, sizes with suffixes, name=value words.
#include <limits.h>
#include <zorvo/cmdline.h>
#include <zorvo/ctype.h>
#include <zorvo/kernel.h>
#include <zorvo/kstrtox.h>
#include <zorvo/string.h>

__BEGIN_C

int get_option(char **str, int *pint)
{
	char *cur = *str;
	int value;

	if (!cur || !(*cur))
		return 0;
	if (*cur == '-')
		value = (int)(0ull - simple_strtoull(++cur, str, 0));
	else
		value = (int)simple_strtoull(cur, str, 0);
	if (pint)
		*pint = value;
	if (cur == *str)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

// At a '-' after the range's first value *pint: stores the values from it up to (not including)
// the upper bound while n slots remain, leaves *str at the upper bound, and returns the number of
// values the range holds below its upper bound (negative for a reversed range).
static long get_range(char **str, int *pint, int n)
{
	int x, upper_range;
	long inc_counter;

	(*str)++;
	upper_range = (int)simple_strtol(*str, nullptr, 0);
	inc_counter = (long)upper_range - *pint;
	for (x = *pint; n && x < upper_range; x++, n--)
		*pint++ = x;
	return inc_counter;
}

char *get_options(const char *str, int nints, int *ints)
{
	bool validate = (nints == 0);
	int res, i = 1;

	while (i < nints || validate) {
		int *pint = validate ? ints : ints + i;

		res = get_option((char **)&str, pint);
		if (res == 0)
			break;
		if (res == 3) {
			int room = validate ? 0 : nints - i;
			long range_nums = get_range((char **)&str, pint, room);

			if (range_nums < 0)
				break;
			if (!validate && range_nums > room) {
				// The array is full: report only the values it holds.
				i = nints;
				break;
			}
			// The upper bound itself is parsed by the next round.
			i = (int)min((long)i + range_nums - 1, (long)INT_MAX - 1);
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return (char *)str;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);

	switch (*endptr) {
	case 'E':
	case 'e':
		ret <<= 10;
		[[fallthrough]];
	case 'P':
	case 'p':
		ret <<= 10;
		[[fallthrough]];
	case 'T':
	case 't':
		ret <<= 10;
		[[fallthrough]];
	case 'G':
	case 'g':
		ret <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		ret <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		ret <<= 10;
		endptr++;
		[[fallthrough]];
	default:
		break;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}

bool parse_option_str(const char *str, const char *option)
{
	size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}

	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		// The value's quotes are not part of it.
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	return skip_spaces(args);
}

__END_C
