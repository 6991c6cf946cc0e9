/*
 * Checks the lock across real processes: a forked child takes or queries it while the parent asks,
 * since a record lock never conflicts within the process that owns it.
 */
#include "FanCore/Platform/FileLock.h"

#include "tests/ForkedChild.h"
#include "tests/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using platform::lockForLife;
using platform::lockHolder;
using testing_support::ForkedChild;
using testing_support::TempFolder;

} // namespace

TEST(FileLock, OneProcessHoldsItUntilItEnds) {
    TempFolder dir;
    const std::string path = dir / "heat-test.lock";
    EXPECT_EQ(lockHolder(path), std::nullopt) << "no file";

    // The child must hold the lock before the parent asks, so its answer is checked first.
    ForkedChild holder([&] { return lockForLife(path).taken ? 1L : 0L; });
    ASSERT_EQ(holder.answer(), 1);
    EXPECT_EQ(lockHolder(path), holder.pid());
    const auto refused = lockForLife(path);
    EXPECT_FALSE(refused.taken);
    EXPECT_EQ(refused.holder, holder.pid());
    EXPECT_EQ(refused.error, "");

    // Its end, however it comes, lets the lock go.
    holder.end();
    EXPECT_EQ(lockHolder(path), std::nullopt);
    const auto taken = lockForLife(path);
    EXPECT_TRUE(taken.taken);
    EXPECT_EQ(taken.holder, std::nullopt);

    // Asking here, or taking it again, keeps it ours.
    EXPECT_EQ(lockHolder(path), ::getpid());
    EXPECT_TRUE(lockForLife(path).taken);
    // The child inherits the list of held files, but its own pid differs from the recorded one, so
    // it falls through to asking the kernel and gets the parent's pid.
    ForkedChild asker([&] { return lockHolder(path).value_or(0); });
    EXPECT_EQ(asker.answer(), ::getpid());
    ForkedChild taker([&] { return lockForLife(path).holder.value_or(0); });
    EXPECT_EQ(taker.answer(), ::getpid());
}

TEST(FileLock, AFileThatCannotBeMadeIsAnError) {
    TempFolder dir;
    const auto attempt = lockForLife(dir / "missing/heat-test.lock");
    EXPECT_FALSE(attempt.taken);
    EXPECT_EQ(attempt.holder, std::nullopt);
    EXPECT_EQ(attempt.error, "No such file or directory");
}
