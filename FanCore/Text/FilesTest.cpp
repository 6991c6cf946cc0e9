/*
 * Exercises the files functions on real files, because the behaviour under test comes from the
 * system: file types, modes, links, rename and size limits. The fixture gives each test a folder
 * of its own and removes it afterwards. Bounded reads come first, then replace() and append(),
 * with readAll() used to look at what they left on disk.
 */
#include "FanCore/Text/Files.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ReadBounded : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/ventara-files-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the content is flushed
        // and closed before the path is used.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string dir;
};

} // namespace

TEST_F(ReadBounded, ReadsRegularFilesUpToTheLimit) {
    EXPECT_EQ(files::readBounded(write("empty", ""), 4), "");
    EXPECT_EQ(files::readBounded(write("four", "abcd"), 4), "abcd");
    EXPECT_EQ(files::readBounded(write("five", "abcde"), 4), std::nullopt);
    // Larger than the 16384-byte read buffer, so the content is joined from several reads; the
    // limit equals the size, which must still be accepted.
    const std::string large(100000, 'x');
    EXPECT_EQ(files::readBounded(write("large", large), large.size()), large);
}

TEST_F(ReadBounded, RefusesWhatIsNoRegularFile) {
    EXPECT_EQ(files::readBounded(dir + "/missing", 100), std::nullopt);
    // A folder can be opened for reading, so it is the file type check that refuses it.
    EXPECT_EQ(files::readBounded(dir, 100), std::nullopt);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(files::readBounded(fifo, 100), std::nullopt); // returns at once, no writer needed
    // Its reported size passes the limit, yet its content has no end; the type check refuses it
    // before the first read.
    EXPECT_EQ(files::readBounded("/dev/zero", 100), std::nullopt);
}

// The same temporary folder for the writes.
using FileWrites = ReadBounded;

TEST_F(FileWrites, ReplaceSwapsTheWholeFileOrNothing) {
    const std::string path = write("settings.json", "old");
    // An error_code is true when it holds an error, so EXPECT_FALSE means success here.
    EXPECT_FALSE(files::replace(path, "new"));
    EXPECT_EQ(files::readAll(path), "new");
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // The temporary file is created with 0600 when a mode is given, so 0604 can only come from the
    // later fchmod.
    EXPECT_FALSE(files::replace(path, "kept", {.mode = 0604u, .durable = true}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);

    // A link is replaced, not followed.
    const std::string target = write("target", "theirs"), link = dir + "/link";
    fs::create_symlink(target, link);
    EXPECT_FALSE(files::replace(link, "mine"));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(files::readAll(target), "theirs");

    // Something in the way: the old file stays, and the reason is told.
    fs::create_directories(dir + "/folder/x");
    // The temporary file is written in full here and the rename fails; in the next case creating
    // it already fails.
    EXPECT_EQ(files::replace(dir + "/folder", "x"), std::errc::is_a_directory);
    EXPECT_EQ(files::replace(dir + "/missing/file", "x"), std::errc::no_such_file_or_directory);
}

TEST_F(FileWrites, AppendNeverLeavesHalfOfItsText) {
    const std::string path = write("samples.csv", "header\n");
    EXPECT_FALSE(files::append(path, "row 1\n"));
    EXPECT_EQ(files::readAll(path), "header\nrow 1\n");
    EXPECT_EQ(files::append(dir + "/missing", "x"), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir + "/missing"));

    // A file size limit stops the write halfway; what got in is taken out.
    rlimit limit{};
    // The file holds 13 bytes, so 7 of the 18 appended fit under the limit of 20 before a write
    // fails; append() must then cut the file back to 13.
    limit.rlim_cur = limit.rlim_max = 20;
    // Runs in a child process, because a lowered hard limit cannot normally be raised again and
    // would hamper later tests. SIGXFSZ is ignored there so that the write fails with an error
    // instead of ending the process.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
            const auto error = files::append(path, "row 2\nrow 3\nrow 4\n");
            const bool same = files::readAll(path) == "header\nrow 1\n";
            std::exit(error == std::errc::file_too_large && same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
