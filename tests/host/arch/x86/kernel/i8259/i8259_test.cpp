// The 8259A driver against a port model of the pair.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include <zorvo/irq.h>
#include <zorvo/interrupt.h>
#include <asm/i8259.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include "../../../../env/ioport.h"

/* What the driver needs of the interrupt core: recorded, not run. */
unsigned long io_apic_irqs;
const struct irq_chip dummy_irq_chip = {};
extern "C" void disable_irq_nosync(unsigned int) {}
extern "C" void enable_irq(unsigned int) {}
extern "C" void handle_level_irq(struct irq_desc *) {}
extern "C" void irq_set_chip_and_handler_name(unsigned int, const struct irq_chip *, irq_flow_handler_t, const char *) {}
extern "C" void irq_modify_status(unsigned int, unsigned long, unsigned long) {}
extern "C" void lapic_assign_legacy_vector(unsigned int, bool) {}
extern "C" void __const_udelay(unsigned long) {}
extern "C" void __udelay(unsigned long) {}
extern "C" int _printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vfprintf(stderr, fmt, ap);
	va_end(ap);
	return n;
}

namespace {

/* A present pair: mask registers read back, the command ports read IRR or ISR as selected. */
struct PicModel {
	struct host_ioport_model ops;
	bool present = true;
	u8 imr[2] = { 0xff, 0xff };
	u8 isr[2] = {};
	u8 irr[2] = {};
	bool read_isr[2] = {};
	int icw_left[2] = {};
	std::vector<std::pair<u16, u8>> writes;
	int reads = 0;
};

PicModel *model_of(struct host_ioport_model *m) { return (PicModel *)m; }

u32 pic_in(struct host_ioport_model *m, u16 port, int)
{
	PicModel *p = model_of(m);
	p->reads++;
	if (!p->present)
		return 0xff;
	int chip = (port == 0xa0 || port == 0xa1) ? 1 : 0;
	if (port == 0x21 || port == 0xa1)
		return p->imr[chip];
	if (port == 0x20 || port == 0xa0)
		return p->read_isr[chip] ? p->isr[chip] : p->irr[chip];
	return 0xff;
}

void pic_out(struct host_ioport_model *m, u16 port, u32 value, int)
{
	PicModel *p = model_of(m);
	p->writes.push_back({ port, (u8)value });
	int chip = (port == 0xa0 || port == 0xa1) ? 1 : 0;
	if (port == 0x20 || port == 0xa0) {
		if (value & 0x10)
			p->icw_left[chip] = 3;	/* ICW2..ICW4 follow on the data port */
		else if (value == 0x0a || value == 0x0b)
			p->read_isr[chip] = value == 0x0b;
	} else if (port == 0x21 || port == 0xa1) {
		if (p->icw_left[chip])
			p->icw_left[chip]--;
		else
			p->imr[chip] = (u8)value;
	}
}

struct I8259Test : ::testing::Test {
	PicModel pic;
	void SetUp() override
	{
		pic.ops.in = pic_in;
		pic.ops.out = pic_out;
		host_ioport_set_model(&pic.ops);
		legacy_pic = &default_legacy_pic;
		cached_irq_mask = 0xffff;
	}
	void TearDown() override { host_ioport_set_model(nullptr); }
};

using Writes = std::vector<std::pair<u16, u8>>;

} // namespace

TEST_F(I8259Test, InitialisationWordsAndAutoEoi)
{
	cached_irq_mask = 0xfffb & ~(1u << 9);
	init_8259A(0);
	Writes want = { { 0x21, 0xff }, { 0x20, 0x11 }, { 0x21, 0x30 }, { 0x21, 0x04 }, { 0x21, 0x01 },
			{ 0xa0, 0x11 }, { 0xa1, 0x38 }, { 0xa1, 0x02 }, { 0xa1, 0x01 },
			{ 0x21, 0xfb }, { 0xa1, 0xfd } };
	EXPECT_EQ(pic.writes, want);
	EXPECT_EQ(pic.imr[0], 0xfb);
	EXPECT_EQ(pic.imr[1], 0xfd);
	EXPECT_NE(i8259A_chip.irq_mask_ack, i8259A_chip.irq_mask);

	/* Auto-EOI: ICW4 0x03 on the master, and nothing to acknowledge afterwards. */
	pic.writes.clear();
	init_8259A(1);
	EXPECT_EQ(pic.writes[4], std::make_pair((u16)0x21, (u8)0x03));
	EXPECT_EQ(i8259A_chip.irq_mask_ack, i8259A_chip.irq_mask);
	init_8259A(0);
}

TEST_F(I8259Test, MaskAndUnmaskTouchOnlyTheirByte)
{
	unmask_8259A_irq(9);
	unmask_8259A_irq(3);
	EXPECT_EQ(pic.writes, (Writes{ { 0xa1, 0xfd }, { 0x21, 0xf7 } }));
	EXPECT_EQ(cached_irq_mask, 0xfdf7u);
	mask_8259A_irq(9);
	EXPECT_EQ(pic.imr[1], 0xff);
	EXPECT_EQ(pic.imr[0], 0xf7);

	/* Masking all leaves the cache alone, so restoring brings the same state back. */
	mask_8259A();
	EXPECT_EQ(pic.imr[0], 0xff);
	unmask_8259A();
	EXPECT_EQ(pic.imr[0], 0xf7);
	EXPECT_EQ(pic.imr[1], 0xff);
}

TEST_F(I8259Test, ProbeFallsBackToTheNullControllerWithoutAPair)
{
	EXPECT_EQ(probe_8259A(), 16);
	EXPECT_EQ(legacy_pic, &default_legacy_pic);

	pic.present = false;	/* the mask port reads all ones */
	::testing::internal::CaptureStdout();
	::testing::internal::CaptureStderr();
	EXPECT_EQ(probe_8259A(), 0);
	std::string log = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("Using NULL legacy PIC"), std::string::npos) << log;
	EXPECT_EQ(legacy_pic, &null_legacy_pic);
	EXPECT_EQ(nr_legacy_irqs(), 0);
	EXPECT_EQ(legacy_pic->irq_pending(3), 0);
	legacy_pic = &default_legacy_pic;

	/* A firmware-declared PC/AT pair is trusted without touching the ports. */
	legacy_pic_pcat_compat();
	pic.writes.clear();
	pic.reads = 0;
	EXPECT_EQ(probe_8259A(), 16);
	EXPECT_TRUE(pic.writes.empty());
	EXPECT_EQ(pic.reads, 0);
	EXPECT_EQ(legacy_pic, &default_legacy_pic);
}

TEST_F(I8259Test, SpuriousIrq7IsReportedOnceAndStillAcknowledged)
{
	struct irq_data d = {};
	d.irq = 7;
	/* Masked and not in service: spurious. */
	for (int i = 0; i < 2; i++) {
		pic.writes.clear();
		::testing::internal::CaptureStderr();
		i8259A_chip.irq_mask_ack(&d);
		std::string log = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(log.find("spurious 8259A interrupt: IRQ7.") != std::string::npos, i == 0) << log;
		EXPECT_EQ(pic.writes.back(), std::make_pair((u16)0x20, (u8)0x67));
	}

	/* In service while masked: a real interrupt, acknowledged without a report. */
	pic.isr[0] = 0x80;
	d.irq = 7;
	::testing::internal::CaptureStderr();
	i8259A_chip.irq_mask_ack(&d);
	EXPECT_EQ(::testing::internal::GetCapturedStderr().find("spurious"), std::string::npos);

	/* A slave line: its own specific EOI, then the cascade's on the master. */
	cached_irq_mask &= ~(1u << 12);
	d.irq = 12;
	pic.writes.clear();
	i8259A_chip.irq_mask_ack(&d);
	Writes tail(pic.writes.end() - 3, pic.writes.end());
	EXPECT_EQ(tail, (Writes{ { 0xa1, 0xff }, { 0xa0, 0x64 }, { 0x20, 0x62 } }));
	EXPECT_TRUE(cached_irq_mask & (1u << 12));
}

TEST_F(I8259Test, ElcrLevelBitsAndSuspendMask)
{
	struct Elcr {
		struct host_ioport_model ops;
		u8 reg[2] = { 0x00, 0x0e };
	} elcr;
	elcr.ops.in = [](struct host_ioport_model *m, u16 port, int) -> u32 {
		return ((Elcr *)m)->reg[port - 0x4d0];
	};
	elcr.ops.out = [](struct host_ioport_model *m, u16 port, u32 v, int) {
		((Elcr *)m)->reg[port - 0x4d0] = (u8)v;
	};
	host_ioport_set_model(&elcr.ops);
	elcr_set_level_irq(10);
	elcr_set_level_irq(5);
	EXPECT_EQ(elcr_read(), 0x0e20);
	elcr_set_level_irq(16);	/* not a legacy line: ignored */
	EXPECT_EQ(elcr_read(), 0x0e20);

	/* Suspend keeps only lines that may be level: never 0, 1, 2, 8 or 13. */
	elcr.reg[0] = 0xff;
	elcr.reg[1] = 0xff;
	i8259A_suspend();
	/* Resume re-initialises the pair and writes the saved bytes back: watch its port writes. */
	host_ioport_set_model(&pic.ops);
	i8259A_resume();
	u8 lo = 0, hi = 0;
	for (auto &w : pic.writes) {
		if (w.first == 0x4d0)
			lo = w.second;
		if (w.first == 0x4d1)
			hi = w.second;
	}
	EXPECT_EQ(lo, 0xf8);
	EXPECT_EQ(hi, 0xde);
}
