/*
 * Checks DiskFileSystem on real temporary folders: a write that succeeds, writes that fail at each
 * step, and folder creation. The failures are provoked by what is put on the disk beforehand, not
 * by a fake, so the reasons compared are the system's own.
 */
#include "FanCore/Shared/FileSystem.h"

#include "tests/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using testing_support::TempFolder;
using testing_support::writeFile;

namespace {

namespace fs = std::filesystem;

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(DiskWrite, ReplacesTheFileAndLeavesNoTemporary) {
    const TempFolder dir;
    DiskFileSystem disk;
    const std::string file = dir / "settings.json";
    writeFile(file, "old");
    // Starts with a stale error, so that the check below shows write() clearing it.
    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_TRUE(disk.write(file, "new", error));
    EXPECT_FALSE(error) << "a success clears the reason";
    EXPECT_EQ(contentOf(file), "new");
    EXPECT_FALSE(fs::exists(file + ".tmp"));
}

// Each step of the write can fail; the reason is that step's, and no
// temporary is left behind.
TEST(DiskWrite, TellsWhyEachStepFailed) {
    struct Case {
        const char* name;
        std::function<std::string(const TempFolder& dir)> setUp; // answers the path written
        std::errc reason;
    };
    const Case cases[] = {
        {"the temporary file: no folder", [](const TempFolder& d) { return d / "gone/s.json"; },
         std::errc::no_such_file_or_directory},
        {"the temporary file: a file in the folder's place",
         [](const TempFolder& d) {
             writeFile(d / "plain", "x");
             return d / "plain/s.json";
         },
         std::errc::not_a_directory},
        {"the writing: a full disk",
         [](const TempFolder& d) {
             // /dev/full opens like a file but answers writes with "no space left", so the
             // temporary can be opened and only the writing fails.
             fs::create_symlink("/dev/full", d / "s.json.tmp");
             return d / "s.json";
         },
         std::errc::no_space_on_device},
        {"the renaming: a folder in the file's place",
         [](const TempFolder& d) {
             // A folder holds the final name, so the temporary is created and written before
             // rename() refuses to put a file over a folder.
             fs::create_directories(d / "s.json/inside");
             return d / "s.json";
         },
         std::errc::is_a_directory},
    };
    DiskFileSystem disk;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool told : {true, false}) {
            // A new folder for each pass, so that nothing left by one call can influence the
            // other.
            const TempFolder dir;
            const std::string path = c.setUp(dir);
            if (told) {
                std::error_code error;
                EXPECT_FALSE(disk.write(path, "data", error));
                EXPECT_EQ(error, std::make_error_code(c.reason)) << error.message();
            } else {
                // The plain write answers the same, without the reason.
                EXPECT_FALSE(disk.write(path, "data"));
            }
            // symlink_status() does not follow links, so a temporary left behind as a link counts
            // even if its target is missing.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp")));
        }
    }
}

TEST(DiskWrite, FolderCreationTellsWhyItFailed) {
    const TempFolder dir;
    DiskFileSystem disk;
    std::error_code error;
    EXPECT_TRUE(disk.createDirectories(dir / "a/b", error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(disk.createDirectories(dir / "a/b", error)) << "one already there is fine";

    writeFile(dir / "a/file", "in the way");
    // First a file has the folder's own name, then a file stands where a parent should be; both
    // must end as not_a_directory.
    for (const std::string& path : {dir / "a/file", dir / "a/file/below"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(disk.createDirectories(path, error));
        EXPECT_EQ(error, std::make_error_code(std::errc::not_a_directory)) << error.message();
        EXPECT_FALSE(disk.createDirectories(path));
    }
}
