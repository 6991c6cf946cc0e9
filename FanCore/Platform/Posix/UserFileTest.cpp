/*
 * Builds files and folder trees on disk and runs look and read on the same paths. Tables pair each
 * path or change with the expected state and content: present without content means that read
 * turned down something look could see, while unreadable means the walk to it failed. Only the
 * last test needs root, because it gives files to other user ids and checks that access is then
 * judged by the owner's rights.
 */
#include "FanCore/Platform/UserFile.h"

#include "tests/TempFolder.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::UserFile;
using State = UserFile::State;
namespace fs = std::filesystem;

using testing_support::TempFolder;
using testing_support::writeFile;

const char* name(State state) {
    switch (state) {
    case State::missing:
        return "missing";
    case State::unreadable:
        return "unreadable";
    case State::present:
        return "present";
    }
    return "?";
}

} // namespace

TEST(UserFile, OnlyASmallRegularFileOfTheFolderOwnerIsRead) {
    TempFolder folder;
    constexpr size_t cap = 64;
    const std::string plain = folder / "plain";
    writeFile(plain, "{}");
    // Exactly 64 bytes are returned whole and 65 are refused, so the cap is inclusive.
    writeFile(folder / "exact", std::string(cap, 'x'));
    writeFile(folder / "big", std::string(cap + 1, 'x'));
    writeFile(folder / "empty", "");
    ASSERT_EQ(symlink(plain.c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder / "zero").c_str()), 0);
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    writeFile(folder / "twice", "{}");
    // The second name raises the link count to 2, and read accepts only a count of 1.
    ASSERT_EQ(link((folder / "twice").c_str(), (folder / "twice-again").c_str()), 0);
    ASSERT_EQ(mkdir((folder / "dir").c_str(), 0700), 0);

    struct Case {
        std::string path;
        State state;
        std::optional<std::string> content;
    };
    // The state describes the last path component without following it, so links, a FIFO and a
    // folder count as present. A missing parent gives ENOENT and so missing; a file or link in a
    // parent's place gives another error and so unreadable.
    const Case cases[] = {
        {plain, State::present, "{}"},
        {folder / "exact", State::present, std::string(cap, 'x')},
        {folder / "empty", State::present, ""},
        {folder / "big", State::present, std::nullopt},
        {folder / "link", State::present, std::nullopt},
        {folder / "zero", State::present, std::nullopt},
        {"/dev/zero", State::present, std::nullopt},
        {folder / "fifo", State::present, std::nullopt}, // with no writer: it must not wait
        {folder / "twice", State::present, std::nullopt},
        {folder / "dir", State::present, std::nullopt},
        {folder / "missing", State::missing, std::nullopt},
        {folder / "missing/settings.json", State::missing, std::nullopt},
        {folder / "plain/settings.json", State::unreadable, std::nullopt}, // a file in the way
        {folder / "link/settings.json", State::unreadable, std::nullopt},
        {"/", State::unreadable, std::nullopt},
        {"", State::unreadable, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(name(UserFile::look(c.path).state), name(c.state));
        EXPECT_EQ(UserFile::read(c.path, cap), c.content);
    }
}

TEST(UserFile, ModificationTimeIsTheFileOwnAndARelativePathStartsHere) {
    TempFolder folder;
    const std::string path = folder / "settings.json";
    writeFile(path, "{}");
    // Access and modification time, in that order. 1,700,000,000 s × 10^9 + 123,456,789 ns is the
    // count expected below, so a loss of precision would show.
    const timespec times[2] = {{1'700'000'000, 123456789}, {1'700'000'000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(UserFile::look(path).modified, 1'700'000'000'123'456'789);
    EXPECT_EQ(UserFile::look(folder / "none").modified, std::nullopt);

    const auto here = fs::current_path();
    // The working folder belongs to the whole process, so it is put back at the end.
    fs::current_path(folder.path());
    EXPECT_EQ(UserFile::read("./settings.json", 64), "{}");
    EXPECT_EQ(UserFile::look("settings.json").modified, 1'700'000'000'123'456'789);
    fs::current_path(here);
}

// A user's settings path with a root-only folder beside it, as root sees it:
// whatever the user puts in the way, the file is read with the user's rights.
TEST(UserFile, ARootCallerGetsNoMoreThanTheUserCouldRead) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    // The two ids must differ: the walk takes the non-root owner nearest the file as the user and
    // refuses a path with a folder of any other non-root owner.
    constexpr uid_t user = 65534, stranger = 65533;
    constexpr gid_t group = 65534;
    const std::string good = R"({"mode":"quiet"})";
    const std::string secret = R"({"mode":"max","label":"secret"})";

    struct Tree {
        TempFolder base;
        std::string secrets = base / "secrets";
        std::string home = base / "home";
        std::string library = home + "/Library";
        std::string folder = library + "/Ventara";
        std::string file = folder + "/settings.json";

        Tree(uid_t owner, gid_t ownerGroup, const std::string& content) {
            // Root owns this folder, so the user passes it only through the group or other bits;
            // with 0700 the walk would end in unreadable for every case.
            chmod(base.path().c_str(), 0755);
            // Root-only: a settings file at each level the user might point at.
            mkdir(secrets.c_str(), 0700);
            mkdir((secrets + "/Ventara").c_str(), 0700);
            for (const std::string& path :
                 {secrets + "/settings.json", secrets + "/Ventara/settings.json"}) {
                std::ofstream(path) << R"({"mode":"max","label":"secret"})";
                chmod(path.c_str(), 0600);
            }
            // These owners are what tells the walk who the user is: neither look nor read is
            // passed a user id.
            for (const std::string& path : {home, library, folder}) {
                mkdir(path.c_str(), 0755);
                chown(path.c_str(), owner, ownerGroup);
            }
            std::ofstream(file) << content;
            chown(file.c_str(), owner, ownerGroup);
        }
        void replaceWithLink(const std::string& path, const std::string& target) {
            // The name must be free first, as symlink replaces nothing.
            fs::remove_all(path);
            if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink");
        }
    };

    struct Case {
        const char* what;
        std::function<void(Tree&)> change;
        State state;
        std::optional<std::string> content;
    };
    const Case cases[] = {
        {"the user's own file", [](Tree&) {}, State::present, good},
        {"no file", [](Tree& t) { unlink(t.file.c_str()); }, State::missing, std::nullopt},
        {"no folder", [](Tree& t) { fs::remove_all(t.folder); }, State::missing, std::nullopt},
        {"the file a link to a root-only file",
         [](Tree& t) { t.replaceWithLink(t.file, t.secrets + "/settings.json"); }, State::present,
         std::nullopt},
        {"its folder a link to a root-only folder",
         [](Tree& t) { t.replaceWithLink(t.folder, t.secrets); }, State::unreadable, std::nullopt},
        {"a folder above a link to a root-only folder",
         [](Tree& t) { t.replaceWithLink(t.library, t.secrets); }, State::unreadable, std::nullopt},
        {"the file a hard link to a root-only file",
         [](Tree& t) {
             // A hard link shares the inode, so the file shows root as its owner and a link count
             // of 2; either is enough for read to refuse it.
             unlink(t.file.c_str());
             if (link((t.secrets + "/settings.json").c_str(), t.file.c_str()) != 0)
                 throw std::runtime_error("link");
         },
         State::present, std::nullopt},
        {"a file the user may not read", [](Tree& t) { chmod(t.file.c_str(), 0200); },
         State::present, std::nullopt},
        // A user whose file-creation mask is 077: only the owner's bits are set.
        {"a file and folders of the user's alone",
         [](Tree& t) {
             // For the owner only the top digit counts: 0700 >> 6 is 7, which includes the search
             // bit 1, though group and others get nothing.
             for (const std::string& path : {t.home, t.library, t.folder})
                 chmod(path.c_str(), 0700);
             chmod(t.file.c_str(), 0600);
         },
         State::present, good},
        {"a file of someone else", [](Tree& t) { chown(t.file.c_str(), stranger, group); },
         State::present, std::nullopt},
        // The user cannot look into the folder: whether the file is there
        // or not, the answer is the same.
        {"a file in a folder the user cannot search",
         [](Tree& t) { chmod(t.folder.c_str(), 0600); }, State::unreadable, std::nullopt},
        {"no file in a folder the user cannot search",
         [](Tree& t) {
             // Mode 0600 leaves the owner 6, without the search bit 1. The walk fails before the
             // file's name is looked up, so its absence cannot show.
             unlink(t.file.c_str());
             chmod(t.folder.c_str(), 0600);
         },
         State::unreadable, std::nullopt},
        {"a folder above that only root may search",
         [](Tree& t) {
             chown(t.library.c_str(), 0, 0);
             chmod(t.library.c_str(), 0700);
         },
         State::unreadable, std::nullopt},
        {"nothing below a folder only root may search",
         [](Tree& t) {
             // Here opening the folder does fail with ENOENT, but the walk holds that result back
             // until every folder it passed proves searchable by the user, which root's 0700 is
             // not.
             fs::remove_all(t.folder);
             chown(t.library.c_str(), 0, 0);
             chmod(t.library.c_str(), 0700);
         },
         State::unreadable, std::nullopt},
        {"a folder above of someone else",
         [](Tree& t) { chown(t.library.c_str(), stranger, group); }, State::unreadable,
         std::nullopt},
        // Searchable through the group the user belongs to, or by everyone.
        {"a root folder open to the user's group",
         [](Tree& t) {
             // 0710 lets the group search and others not, so the primary group decides: the case
             // relies on the password database giving user 65534 the group 65534.
             chown(t.library.c_str(), 0, group);
             chmod(t.library.c_str(), 0710);
         },
         State::present, good},
        {"a root folder open to everyone but a group the user might be in",
         [](Tree& t) {
             // Membership of group 12345 is not looked up, so only rights shared by group and
             // others count: 0 & 1 is 0, and the search is denied.
             chown(t.library.c_str(), 0, 12345);
             chmod(t.library.c_str(), 0701);
         },
         State::unreadable, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree(user, group, good);
        c.change(tree);
        EXPECT_STREQ(name(UserFile::look(tree.file).state), name(c.state));
        EXPECT_EQ(UserFile::read(tree.file, 1024), c.content);
    }
    // A tree of root's own is root's to read, and links are still not followed.
    Tree own(0, 0, secret);
    // With root as the owner throughout, mode bits no longer matter; O_NOFOLLOW still ends the
    // walk at the link below.
    EXPECT_EQ(UserFile::read(own.file, 1024), secret);
    own.replaceWithLink(own.folder, own.secrets);
    EXPECT_EQ(UserFile::read(own.file, 1024), std::nullopt);
}
