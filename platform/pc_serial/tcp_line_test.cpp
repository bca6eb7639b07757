// SPDX-License-Identifier: GPL-3.0-or-later
// The tcp:HOST:PORT form of a line.
#include "platform/pc_serial/tcp_line.h"

#include <gtest/gtest.h>

#include <string>

// Sends a table of settings through ParseTcpTarget and checks the verdict first. Host and service
// are compared only for accepted rows, so nothing is asked of the target after a refusal.
TEST(TcpLineTest, TargetsAreParsedOrRefused) {
  struct Case {
    const char* Name;
    const char* Spec;
    bool Valid;
    const char* Host;
    const char* Service;
  };
  // A host of 256 characters fills Host with no room for its terminating zero, one character too
  // many. The string is named because the table keeps only its c_str() pointer.
  const std::string longHost = "tcp:" + std::string(TcpHostCapacity, 'h') + ":1";
  const Case cases[] = {
      {"address and port", "tcp:127.0.0.1:8001", true, "127.0.0.1", "8001"},
      {"host name", "tcp:tnc.local:kiss", true, "tnc.local", "kiss"},
      {"IPv6 in brackets", "tcp:[::1]:8001", true, "::1", "8001"},
      {"no port", "tcp:127.0.0.1", false, "", ""},
      {"empty port", "tcp:127.0.0.1:", false, "", ""},
      {"empty host", "tcp::8001", false, "", ""},
      {"a device path", "/dev/ttyS0", false, "", ""},
      {"host too long", longHost.c_str(), false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TcpTarget target{};
    ASSERT_EQ(ParseTcpTarget(c.Spec, target), c.Valid);
    if (!c.Valid) continue;
    EXPECT_STREQ(target.Host, c.Host);
    EXPECT_STREQ(target.Service, c.Service);
  }
}
