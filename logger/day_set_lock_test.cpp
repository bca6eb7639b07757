// SPDX-License-Identifier: GPL-3.0-or-later
// The lock on an output folder: taken by the first process, refused to a second one with
// the first's process number, free again once the first has ended however it ended.
#include "logger/day_set_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {

class DaySetLockTest : public ::testing::Test {
protected:
  std::string Folder;
  void SetUp() override {
    char pattern[] = "/tmp/orvanex-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // A child process that takes the lock and holds it until it is killed.
  pid_t Holder() {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      pid_t other = 0;
      std::string path;
      const bool taken = LockDaySets(Folder, other, path) == DaySetLock::Taken;
      char byte = taken ? 'y' : 'n';
      (void)!write(ready[1], &byte, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(byte, 'y');
    return child;
  }
};

TEST_F(DaySetLockTest, ASecondProcessIsToldTheFirstsNumber) {
  const pid_t first = Holder();
  pid_t holder = 0;
  std::string path;
  EXPECT_EQ(LockDaySets(Folder, holder, path), DaySetLock::HeldByOther);
  EXPECT_EQ(holder, first);
  EXPECT_EQ(path, Folder + "/orvanex-log.lock");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // Killed outright, the first leaves the folder free.
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  EXPECT_EQ(LockDaySets(Folder + "/", holder, path), DaySetLock::Taken);
  EXPECT_EQ(path, Folder + "/orvanex-log.lock");
}

TEST_F(DaySetLockTest, ALockFileThatCannotBeMadeFails) {
  const std::string plain = Folder + "/plain";
  std::FILE* f = std::fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  pid_t holder = 0;
  std::string path;
  EXPECT_EQ(LockDaySets(plain, holder, path), DaySetLock::Failed);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(path, plain + "/orvanex-log.lock");
}

} // namespace
