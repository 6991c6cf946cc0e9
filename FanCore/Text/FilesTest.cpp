#include "FanCore/Text/Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ReadBounded : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ventara-files-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir + "/" + name;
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
    const std::string large(100000, 'x');
    EXPECT_EQ(files::readBounded(write("large", large), large.size()), large);
}

TEST_F(ReadBounded, RefusesWhatIsNoRegularFile) {
    EXPECT_EQ(files::readBounded(dir + "/missing", 100), std::nullopt);
    EXPECT_EQ(files::readBounded(dir, 100), std::nullopt);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(files::readBounded(fifo, 100), std::nullopt); // returns at once, no writer needed
    EXPECT_EQ(files::readBounded("/dev/zero", 100), std::nullopt);
}
