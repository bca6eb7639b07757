// SPDX-License-Identifier: GPL-3.0-or-later
// When a tty's path, opened again, would name a pseudo-terminal that is gone.
#include "platform/pc_serial/tty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct Pty {
  int Master = -1;
  std::string SlaveName;
};

Pty OpenPty() {
  Pty pty;
  pty.Master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(pty.Master, 0);
  EXPECT_EQ(grantpt(pty.Master), 0);
  EXPECT_EQ(unlockpt(pty.Master), 0);
  char name[128] = {};
  EXPECT_EQ(ptsname_r(pty.Master, name, sizeof name), 0);
  pty.SlaveName = name;
  return pty;
}

TEST(TtyLineTest, APseudoTerminalsNumberIsOpenedAgainOnlyThroughALinkMadeAnew) {
  char folder[] = "/tmp/orvanex-tty-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string link = std::string(folder) + "/kisstnc";
  const Pty gone = OpenPty();
  const Pty other = OpenPty();
  ASSERT_EQ(symlink(gone.SlaveName.c_str(), link.c_str()), 0);
  const TtyIdentity direct = IdentityOf(gone.SlaveName.c_str());
  const TtyIdentity linked = IdentityOf(link.c_str());
  const TtyIdentity serial = IdentityOf("/dev/null"); // a device that is no pseudo-terminal
  EXPECT_TRUE(linked.Linked);
  EXPECT_EQ(linked.Device, direct.Device);

  struct Case {
    const char* Name;
    std::string Path;
    const TtyIdentity* Gone;
    bool Refused;
  };
  const Case before[] = {
      {"its number, named directly", gone.SlaveName, &direct, true},
      {"its number, through the same link", link, &linked, true},
      {"another pseudo-terminal", other.SlaveName, &direct, false},
      {"a device come back under its name", "/dev/null", &serial, false},
      {"a path that names nothing", link + "-not-there", &linked, false},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(NamesTheGonePseudoTerminal(c.Path.c_str(), *c.Gone), c.Refused);
  }
  // A software TNC started again makes its link anew, here to the same number (a moment
  // later: a file system's times may be as coarse as a clock tick).
  usleep(20000);
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(gone.SlaveName.c_str(), link.c_str()), 0);
  EXPECT_FALSE(NamesTheGonePseudoTerminal(link.c_str(), linked)) << "a link made anew";

  close(gone.Master);
  close(other.Master);
  unlink(link.c_str());
  rmdir(folder);
}

} // namespace
