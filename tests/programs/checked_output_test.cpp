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

// A log goes to its file in whole lines only, a block at a time or line by
// line: what the file holds at any moment is whole lines a reader takes.
TEST(CheckedOutputTest, ALogReachesItsFileInWholeLines) {
  for (const size_t blockBytes : {size_t{64}, size_t{0}}) {
    SCOPED_TRACE(blockBytes);
    ScratchFolder folder;
    std::string error;
    auto out = CheckedOutput::Open(folder / "out.log", error, blockBytes);
    ASSERT_NE(out, nullptr) << error;
    const std::string line = "(0.020000) can0 201#0100\n";  // 25 bytes
    std::string written;
    for (int i = 0; i < 10; ++i) {
      // Split inside the line, as a writer may hand it over.
      out->write(std::string_view(line).substr(0, 10));
      if (blockBytes == 0) {
        EXPECT_EQ(ScratchFolder::read(folder / "out.log"), written) << "half a line, held back";
      }
      out->write(std::string_view(line).substr(10));
      written += line;
      const std::string onDisk = ScratchFolder::read(folder / "out.log");
      EXPECT_TRUE(onDisk.empty() || onDisk.back() == '\n') << "after line " << i << ": " << onDisk;
      EXPECT_LE(written.size() - onDisk.size(), blockBytes + line.size())
          << "held back more than a block";
      if (blockBytes == 0) {
        EXPECT_EQ(onDisk, written) << "each line at its end";
      }
    }
    out->write("(0.040000) can0 20");  // a last line without its end
    EXPECT_TRUE(out->close());
    EXPECT_EQ(ScratchFolder::read(folder / "out.log"), written + "(0.040000) can0 20");
  }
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

// Two outputs are one file when they are the same file, or the same path
// to a file that does not exist yet: two writers would mix their lines.
TEST(SameOutputTest, IsTheSameFileOrTheSameNewPath) {
  ScratchFolder folder;
  const std::string existing = folder.write("existing.log", "");
  std::filesystem::create_hard_link(existing, folder / "hard.log");
  std::filesystem::create_directory(folder / "sub");
  EXPECT_TRUE(zynsim::SameOutput(existing, folder / "hard.log"));
  EXPECT_TRUE(zynsim::SameOutput(folder / "new.log", folder / "new.log"));
  EXPECT_TRUE(zynsim::SameOutput(folder / "new.log", (folder / "sub") + "/../new.log"));
  EXPECT_FALSE(zynsim::SameOutput(folder / "new.log", folder / "other.log"));
  EXPECT_FALSE(zynsim::SameOutput(existing, folder / "new.log"));
#if defined(_WIN32)
  EXPECT_FALSE(zynsim::SameOutput("NUL", "NUL")) << "a device is no file to mix";
#else
  EXPECT_FALSE(zynsim::SameOutput("/dev/null", "/dev/null")) << "a device is no file to mix";
#endif
}

// What a run must refuse before it opens anything: a row is the replayed
// log, the --log, the trace's file (names in a scratch folder, "" for none)
// and the start of the refusal ("" for none).
TEST(RefusedOutputsTest, NothingIsOverwrittenAndNoTwoWritersShareAFile) {
  ScratchFolder folder;
  folder.write("recorded.log", "(1.000000) can0 123#00\n");
  folder.write("other.log", "(1.000000) can0 123#00\n");
  std::filesystem::create_hard_link(folder / "recorded.log", folder / "hard.log");
  const struct {
    const char* replayed;
    const char* log;
    const char* trace;
    const char* refusal;
  } kCases[] = {
      {"recorded.log", "hard.log", "", "--log HARD is the log being replayed"},
      {"recorded.log", "", "recorded.log", "TRACE is the log being replayed"},
      {"recorded.log", "", "hard.log", "TRACE is the log being replayed"},
      {"recorded.log", "", "new.log", ""},
      {"", "new.log", "new.log", "TRACE is also the --log file"},
      {"", "other.log", "other.log", "TRACE is also the --log file"},
      {"", "other.log", "new.log", ""},
      {"recorded.log", "new.log", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : kCases) {
    const auto path = [&](const char* name) { return *name == '\0' ? std::string() : folder / name; };
    const std::string trace = path(c.trace);
    std::string expected = c.refusal;
    if (const size_t at = expected.find("HARD"); at != std::string::npos) {
      expected.replace(at, 4, path(c.log));
    }
    if (const size_t at = expected.find("TRACE"); at != std::string::npos) {
      expected.replace(at, 5, "ZYNLIBWPI_CANLOG=" + trace);
    }
    const std::string refusal = zynsim::RefusedOutputs(path(c.replayed), path(c.log),
                                                       "ZYNLIBWPI_CANLOG", trace.c_str());
    SCOPED_TRACE(std::string(c.replayed) + " | " + c.log + " | " + c.trace);
    if (expected.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_EQ(refusal.rfind(expected, 0), 0u) << refusal;
    }
  }
  EXPECT_EQ(zynsim::RefusedOutputs("", "", "ZYNLIBWPI_CANLOG", nullptr), "");
}

}  // namespace
}  // namespace zyntest
