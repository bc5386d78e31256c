// The boot command line's two passes: early handlers, main-pass handlers, and the words that
// become the first program's arguments and environment.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zorvo/err.h>
#include <zorvo/init.h>
#include <zorvo/moduleparam.h>
#include <zorvo/printk.h>
#include <zorvo/start_kernel.h>
#include <zorvo/utsname.h>

extern "C" {
void host_reset_boot_options(void);
int host_init_setup(char *);
int host_rdinit_setup(char *);
int host_loglevel(char *);
int host_quiet_kernel(char *);
int host_early_hostname(char *);
}

static std::vector<std::string> calls;
static int rec_root(char *s) { calls.push_back(std::string("root=") + s); return 1; }
static int rec_rootwait_eq(char *s) { calls.push_back(std::string("rootwait=") + s); return 1; }
static int rec_rootwait(char *s) { calls.push_back(std::string("rootwait:") + s); return 1; }
static int rec_earlycon(char *s) { calls.push_back(std::string("earlycon:") + (s ? s : "(null)")); return 0; }
static int rec_early_flag(char *s) { calls.push_back(std::string("earlyflag:") + (s ? s : "(null)")); return 0; }

static const struct obs_kernel_param table[] = {
	{ "root=", rec_root, 0 },
	{ "rootwait=", rec_rootwait_eq, 0 },
	{ "rootwait", rec_rootwait, 0 },
	{ "earlycon", rec_earlycon, 1 },
	{ "quiet", host_quiet_kernel, 1 },
	{ "loglevel", host_loglevel, 1 },
	{ "hostname", host_early_hostname, 1 },
	{ "early_flag", rec_early_flag, 1 },
	{ "init=", host_init_setup, 0 },
	{ "rdinit=", host_rdinit_setup, 0 },
	{ "oldparam=", nullptr, 0 },
};

extern "C" const struct obs_kernel_param *host_setup_table(size_t *count)
{
	*count = sizeof(table) / sizeof(table[0]);
	return table;
}

class BootOptions : public ::testing::Test {
protected:
	char line[COMMAND_LINE_SIZE];
	void SetUp() override
	{
		host_reset_boot_options();
		calls.clear();
		console_loglevel = CONSOLE_LOGLEVEL_DEFAULT;
	}
	// The main pass as start_kernel runs it, then the words after "--".
	void main_pass(const char *text)
	{
		snprintf(line, sizeof(line), "%s", text);
		char *after = parse_args("Booting kernel", line, nullptr, 0, -1, -1, nullptr, unknown_bootoption);
		if (after && !IS_ERR_VALUE(after))
			parse_args("Setting init args", after, nullptr, 0, -1, -1, nullptr, set_init_arg);
	}
	void early_pass(const char *text)
	{
		snprintf(line, sizeof(line), "%s", text);
		parse_args("early options", line, nullptr, 0, 0, 0, nullptr, do_early_param);
	}
	static std::vector<std::string> argv()
	{
		std::vector<std::string> v;
		for (int i = 0; init_argv[i]; i++)
			v.push_back(init_argv[i]);
		return v;
	}
	static std::vector<std::string> envp()
	{
		std::vector<std::string> v;
		for (int i = 0; init_envp[i]; i++)
			v.push_back(init_envp[i]);
		return v;
	}
};

TEST_F(BootOptions, EarlyFlagsAreConsumedButLookalikesGoToInit)
{
	early_pass("quiet quietx");
	EXPECT_EQ(console_loglevel, CONSOLE_LOGLEVEL_QUIET);
	main_pass("quiet quietx");
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init", "quietx" }));
}

TEST_F(BootOptions, ConsoleReachesTheEarlyConsoleHandler)
{
	early_pass("console=ttyS0,115200");
	EXPECT_EQ(calls, (std::vector<std::string>{ "earlycon:ttyS0,115200" }));
}

TEST_F(BootOptions, MainPassHandlersMatchByPrefixInTableOrder)
{
	main_pass("root=/dev/sda1 rootwait=5 rootwait");
	EXPECT_EQ(calls, (std::vector<std::string>{ "root=/dev/sda1", "rootwait=5", "rootwait:" }));
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init" }));
}

TEST_F(BootOptions, EnvironmentEntriesReplaceByNameAndLoseTheirQuotes)
{
	main_pass("FOO=bar FOO=baz A=\"b c\" usbcore.autosuspend=1 BOOT_IMAGE=/vmz");
	EXPECT_EQ(envp(), (std::vector<std::string>{ "HOME=/", "TERM=zorvo", "FOO=baz", "A=b c" }));
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init" }));
}

TEST_F(BootOptions, InitDropsEarlierWordsAndKeepsLaterOnes)
{
	main_pass("a init=/bin/sh b c");
	EXPECT_STREQ(init_command, "/bin/sh");
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init", "b", "c" }));
}

TEST_F(BootOptions, WordsAfterDashesAreArgumentsEvenWhenTheyLookLikeParameters)
{
	main_pass("x -- root=/dev/sdb y=1 quiet");
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init", "x", "root=/dev/sdb", "y=1", "quiet" }));
}

TEST_F(BootOptions, EarlyParameterWithValueIsConsumedInTheMainPass)
{
	main_pass("early_flag=1 early_flagx=2 early_flag");
	EXPECT_EQ(envp().size(), 3u);
	EXPECT_EQ(envp()[2], "early_flagx=2");
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init" }));
}

TEST_F(BootOptions, ObsoleteParameterIsConsumedWithAWarning)
{
	testing::internal::CaptureStderr();
	main_pass("oldparam=3");
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Parameter oldparam= is obsolete, ignored"), std::string::npos);
	EXPECT_EQ(argv(), (std::vector<std::string>{ "init" }));
	EXPECT_EQ(envp().size(), 2u);
}

TEST_F(BootOptions, TheThirtyThirdArgumentIsDeferredAsAPanic)
{
	std::string words;
	for (int i = 1; i <= 33; i++)
		words += "w" + std::to_string(i) + " ";
	main_pass(words.c_str());
	EXPECT_EQ(argv().size(), 33u);
	EXPECT_EQ(argv().back(), "w32");
	ASSERT_NE(deferred_panic_kind, nullptr);
	EXPECT_STREQ(deferred_panic_kind, "init");
	EXPECT_STREQ(deferred_panic_param, "w33");
}

TEST_F(BootOptions, TooManyEnvironmentEntriesAreDeferredAsAPanic)
{
	std::string words;
	for (int i = 1; i <= 32; i++)
		words += "E" + std::to_string(i) + "=v ";
	main_pass(words.c_str());
	ASSERT_NE(deferred_panic_kind, nullptr);
	EXPECT_STREQ(deferred_panic_kind, "env");
	EXPECT_STREQ(deferred_panic_param, "E32=v");
	EXPECT_EQ(envp().size(), 33u);
}

TEST_F(BootOptions, MalformedEarlyOptionIsReported)
{
	testing::internal::CaptureStderr();
	early_pass("loglevel loglevel=3");
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Malformed early option 'loglevel'"), std::string::npos);
	EXPECT_EQ(console_loglevel, 3);
}

TEST_F(BootOptions, LongHostNameIsTruncatedWithAWarning)
{
	std::string name(70, 'h');
	testing::internal::CaptureStderr();
	early_pass(("hostname=" + name).c_str());
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(std::string(init_uts_ns.name.nodename), name.substr(0, 64));
	EXPECT_NE(err.find("hostname parameter exceeds 64 characters and will be truncated"), std::string::npos);
}

// A boot-configuration trailer: data, 4-byte size, 4-byte checksum, "#BOOTCONFIG\n", padding.
static std::vector<unsigned char> with_trailer(const std::string &cfg, unsigned pad, bool bad_sum)
{
	std::vector<unsigned char> img(64, 0x55);
	img.insert(img.end(), cfg.begin(), cfg.end());
	uint32_t size = cfg.size(), sum = 0;
	for (unsigned char c : cfg)
		sum += c;
	if (bad_sum)
		sum++;
	for (int i = 0; i < 4; i++)
		img.push_back(size >> (8 * i));
	for (int i = 0; i < 4; i++)
		img.push_back(sum >> (8 * i));
	std::string magic = "#BOOTCONFIG\n";
	img.insert(img.end(), magic.begin(), magic.end());
	img.insert(img.end(), pad, 0);
	return img;
}

TEST(BootConfigTrailer, IsCutOffAtTheConfigurationData)
{
	for (unsigned pad = 0; pad < 4; pad++) {
		auto img = with_trailer("key = value\n", pad, false);
		unsigned long start = (unsigned long)img.data(), end = start + img.size();
		strip_bootconfig_trailer(&start, &end);
		EXPECT_EQ(end, (unsigned long)img.data() + 64) << "padding " << pad;
	}
}

TEST(BootConfigTrailer, BadChecksumOrOversizeLeavesTheImage)
{
	auto img = with_trailer("key = value\n", 0, true);
	unsigned long start = (unsigned long)img.data(), end = start + img.size();
	testing::internal::CaptureStderr();
	strip_bootconfig_trailer(&start, &end);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("bootconfig checksum failed"), std::string::npos);
	EXPECT_EQ(end, (unsigned long)img.data() + img.size());

	// A size field larger than the image in front of the header.
	auto big = with_trailer("x", 0, false);
	big[64 + 1] = 0xff;
	big[64 + 2] = 0x00;
	start = (unsigned long)big.data();
	end = start + big.size();
	testing::internal::CaptureStderr();
	strip_bootconfig_trailer(&start, &end);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("is greater than initrd size"), std::string::npos);
	EXPECT_EQ(end, (unsigned long)big.data() + big.size());
}
