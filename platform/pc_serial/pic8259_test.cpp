// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated 8259: the mask, priorities and the end of interrupt.
#include "platform/pc_serial/pic8259.h"

#include <gtest/gtest.h>

// Takes IRQ 4 and then IRQ 3 over it into service, so the in-service register holds 18h; the two
// non-specific EOIs bring it to 10h and then 0. Pic is a global, so the test resets it at both
// ends.
TEST(Pic8259Test, MaskPriorityAndEndOfInterrupt) {
  ResetPic();
  EXPECT_EQ(PicRead(PicMaskPort), PicFoundMask);
  PicWrite(PicMaskPort, 0x00);
  PicAcknowledge(4);
  EXPECT_FALSE(PicAccepts(4)) << "in service until its EOI";
  EXPECT_FALSE(PicAccepts(7)) << "lower priority waits";
  EXPECT_TRUE(PicAccepts(3)) << "higher priority may interrupt";
  PicAcknowledge(3);
  PicWrite(PicCommandPort, PicNonSpecificEoi); // ends IRQ 3, the highest in service
  EXPECT_EQ(PicRead(PicCommandPort), 0x10);
  PicWrite(PicCommandPort, PicNonSpecificEoi);
  EXPECT_TRUE(PicAccepts(4));
  PicWrite(PicMaskPort, 0x10);
  EXPECT_FALSE(PicAccepts(4)) << "masked";
  PicAcknowledge(7);
  PicWrite(PicCommandPort, PicSpecificEoi | 7);
  EXPECT_EQ(PicRead(PicCommandPort), 0);
  ResetPic();
}
