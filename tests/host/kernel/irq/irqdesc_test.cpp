#include <gtest/gtest.h>
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>

TEST(IrqDesc, Placeholder) { EXPECT_EQ(irq_to_desc(5), nullptr); }
