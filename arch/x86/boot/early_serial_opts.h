/*
 * Parsing of the early serial console options ("earlyprintk=" and "console=uart..."), shared by
 * the real-mode setup code and the decompressor. Pure string work: the callers do the port I/O.
 */
#pragma once

#define EARLY_SERIAL_DEFAULT_PORT	0x3f8
#define EARLY_SERIAL_DEFAULT_BAUD	9600
#define EARLY_SERIAL_CLOCK		115200	/* divisor 1 */
/* A UART takes eight ports; a base above this would wrap its registers round to port 0. */
#define EARLY_SERIAL_MAX_PORT		0xfff8
/* Status polls per byte while the transmitter still counts as alive. */
#define EARLY_SERIAL_TX_POLLS		0xffff

/* 16550 register offsets and bits */
#define UART_TX		0	/* transmit holding / divisor latch low */
#define UART_IER	1	/* interrupt enable / divisor latch high */
#define UART_FCR	2
#define UART_LCR	3
#define UART_MCR	4
#define UART_LSR	5
#define UART_DLL	0
#define UART_DLH	1
#define UART_LCR_DLAB	0x80
#define UART_LSR_THRE	0x20

static inline bool eso_has_prefix(const char *s, const char *prefix)
{
	while (*prefix)
		if (*s++ != *prefix++)
			return false;
	return true;
}

static inline int eso_digit(char c, unsigned int base)
{
	int v;

	if (c >= '0' && c <= '9')
		v = c - '0';
	else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
		v = (c | 0x20) - 'a' + 10;
	else
		return -1;
	return v < (int)base ? v : -1;
}

/* Unsigned number; base 0 picks 16 after "0x", 8 after a leading "0", else 10. */
static inline unsigned long eso_strtoul(const char *cp, const char **endp, unsigned int base)
{
	unsigned long result = 0;
	int d;

	if (!base) {
		base = 10;
		if (cp[0] == '0') {
			base = 8;
			if ((cp[1] | 0x20) == 'x' && eso_digit(cp[2], 16) >= 0) {
				base = 16;
				cp += 2;
			}
		}
	} else if (base == 16 && cp[0] == '0' && (cp[1] | 0x20) == 'x') {
		cp += 2;
	}
	while ((d = eso_digit(*cp, base)) >= 0) {
		result = result * base + (unsigned long)d;
		cp++;
	}
	if (endp)
		*endp = cp;
	return result;
}

/*
 * "earlyprintk=" value: "serial[,0xPORT|,ttySn][,BAUD]" or "ttySn[,BAUD]". Returns the port,
 * 0 when the value names no serial port or one whose registers do not fit below port 0x10000;
 * *baud gets the speed (9600 when absent or 0).
 */
static inline int early_serial_parse_earlyprintk(const char *arg, int *baud)
{
	unsigned long port = 0;
	int pos = 0;
	const char *e;

	*baud = EARLY_SERIAL_DEFAULT_BAUD;

	if (eso_has_prefix(arg, "serial")) {
		port = EARLY_SERIAL_DEFAULT_PORT;
		pos += 6;
	}
	if (arg[pos] == ',')
		pos++;

	if (port && eso_has_prefix(arg + pos, "0x")) {
		/* "serial,0x2e8[,baud]" */
		port = eso_strtoul(arg + pos, &e, 16);
		pos = (int)(e - arg);
	} else if (eso_has_prefix(arg + pos, "ttyS")) {
		pos += 4;
		port = arg[pos] == '1' ? 0x2f8 : EARLY_SERIAL_DEFAULT_PORT;
		if (arg[pos])
			pos++;
	}

	if (!port || port > EARLY_SERIAL_MAX_PORT)
		return 0;

	if (arg[pos] == ',')
		pos++;
	unsigned long b = eso_strtoul(arg + pos, &e, 10);
	if (b && b <= 0x7fffffff)
		*baud = (int)b;
	return (int)port;
}

/*
 * "console=" value: "uart8250,io,PORT[,BAUD]" or "uart,io,PORT[,BAUD]". Returns the port (0 for
 * anything else, a port out of range included). *baud is the given speed (9600 when given as 0), or 0 when no speed follows:
 * the caller then keeps the speed the port is already programmed for.
 */
static inline int early_serial_parse_console(const char *arg, int *baud)
{
	const char *p;
	const char *e;

	*baud = 0;
	if (eso_has_prefix(arg, "uart8250,io,"))
		p = arg + 12;
	else if (eso_has_prefix(arg, "uart,io,"))
		p = arg + 8;
	else
		return 0;

	unsigned long n = eso_strtoul(p, &e, 0);
	if (n > EARLY_SERIAL_MAX_PORT)
		return 0;
	int port = (int)n;
	if (!port || *e != ',')
		return port;

	unsigned long b = eso_strtoul(e + 1, nullptr, 0);
	*baud = b && b <= 0x7fffffff ? (int)b : EARLY_SERIAL_DEFAULT_BAUD;
	return port;
}

/* Speed encoded by a divisor latch value; a latch never programmed (0) counts as the fastest. */
static inline int early_serial_baud_from_divisor(unsigned int divisor)
{
	return divisor ? EARLY_SERIAL_CLOCK / (int)divisor : EARLY_SERIAL_CLOCK;
}

/* Divisor for a speed: speeds above the clock use divisor 1 instead of 0. */
static inline unsigned int early_serial_divisor(int baud)
{
	unsigned int d = baud > 0 ? (unsigned int)(EARLY_SERIAL_CLOCK / baud) : 1;
	return d ? d : 1;
}

/*
 * Polls allowed before the next byte: a transmitter that stayed busy through a whole wait is
 * taken for one that never drains (no UART at that port), and is then polled only once per byte
 * until it shows ready again, so a wrong port cannot stretch the boot by minutes.
 */
static inline unsigned int early_serial_tx_polls(bool stuck)
{
	return stuck ? 1 : EARLY_SERIAL_TX_POLLS;
}
