// zynsim's checked outputs: no write error goes unsaid, and the log written
// is never the log read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "CheckedOutput.h"
#include "ScratchFolder.h"

namespace zyntest {
namespace {

using zynsim::CheckedOutput;

// Windows has no device that is always full; under wine the Linux one is
// reached by its path.
#if defined(_WIN32)
bool haveDevFull() {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full != nullptr) std::fclose(full);
  return full != nullptr;
}
#define SKIP_WITHOUT_DEV_FULL() \
  if (!haveDevFull()) GTEST_SKIP() << "Windows has no device that is always full, as /dev/full is"
#else
#define SKIP_WITHOUT_DEV_FULL() (void)0
#endif

TEST(CheckedOutputTest, WritesLinesAndClosesCleanly) {
  ScratchFolder folder;
  std::string error;
  auto out = CheckedOutput::Open(folder / "out.log", error);
  ASSERT_NE(out, nullptr) << error;
  out->writeLine("(0.020000) can0 201#0100");
  out->write("# note\n");
  EXPECT_TRUE(out->close());
  EXPECT_FALSE(out->failed());
  EXPECT_EQ(ScratchFolder::read(folder / "out.log"), "(0.020000) can0 201#0100\n# note\n");
  out->writeLine("after the close");
  EXPECT_TRUE(out->close());
  EXPECT_EQ(ScratchFolder::read(folder / "out.log"), "(0.020000) can0 201#0100\n# note\n");
}

TEST(CheckedOutputTest, AFullDeviceFailsOnceWithTheReason) {
  SKIP_WITHOUT_DEV_FULL();
  std::string error;
  auto out = CheckedOutput::Open("/dev/full", error);
  ASSERT_NE(out, nullptr) << error;
  testing::internal::CaptureStderr();
  // More than a buffer's worth, so that some writes fail on their own.
  for (int i = 0; i < 2'000; ++i) out->writeLine("(0.020000) can0 201#0100");
  const bool closed = out->close();
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(closed);
  EXPECT_TRUE(out->failed());
  EXPECT_EQ(told, "zynsim: cannot write /dev/full: No space left on device\n");
}

TEST(CheckedOutputTest, AFullDeviceFailsAtTheCloseEvenForOneShortLine) {
  SKIP_WITHOUT_DEV_FULL();
  std::string error;
  auto out = CheckedOutput::Open("/dev/full", error);
  ASSERT_NE(out, nullptr) << error;
  testing::internal::CaptureStderr();
  out->writeLine("(0.020000) can0 201#0100");
  EXPECT_FALSE(out->close());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No space left on device"),
            std::string::npos);
}

TEST(CheckedOutputTest, AFileThatCannotBeOpenedSaysWhy) {
  std::string error;
  EXPECT_EQ(CheckedOutput::Open("/nonexistent-folder/out.log", error), nullptr);
  EXPECT_EQ(error, "cannot write /nonexistent-folder/out.log: No such file or directory");
  ScratchFolder folder;
  EXPECT_EQ(CheckedOutput::Open(folder / "", error), nullptr);
  EXPECT_NE(error.find(": Is a directory"), std::string::npos) << error;
}

// By device and inode on POSIX, by volume serial number and file ID on
// Windows (whose C runtime reports every inode as 0, so that any two files
// of one drive would look the same).
TEST(SameFileTest, IsTheSameFileByDeviceAndInode) {
  ScratchFolder folder;
  const std::string recorded = folder.write("recorded.log", "(1.000000) can0 123#00\n");
  const std::string other = folder.write("other.log", "(1.000000) can0 123#00\n");
  std::filesystem::create_hard_link(recorded, folder / "hard.log");

  EXPECT_TRUE(zynsim::SameFile(recorded, recorded));
  EXPECT_TRUE(zynsim::SameFile(recorded, folder / "hard.log"));
  EXPECT_TRUE(zynsim::SameFile(recorded, (folder / ".") + "/recorded.log"));
  EXPECT_FALSE(zynsim::SameFile(recorded, other));
  EXPECT_FALSE(zynsim::SameFile(other, recorded));
  EXPECT_FALSE(zynsim::SameFile(recorded, folder / "new.log"));
  EXPECT_FALSE(zynsim::SameFile(folder / "missing.log", folder / "missing.log"));
  // A device is not overwritten.
#if defined(_WIN32)
  EXPECT_FALSE(zynsim::SameFile("NUL", "NUL"));
#else
  EXPECT_FALSE(zynsim::SameFile("/dev/null", "/dev/null"));
#endif

  std::error_code error;
  std::filesystem::create_symlink(recorded, folder / "soft.log", error);
  if (error) {
    // Windows lets only some users make symbolic links; wine makes none.
    std::printf("symbolic links not checked: %s\n", error.message().c_str());
    return;
  }
  EXPECT_TRUE(zynsim::SameFile(recorded, folder / "soft.log"));
  EXPECT_TRUE(zynsim::SameFile(folder / "soft.log", recorded));
}

}  // namespace
}  // namespace zyntest
