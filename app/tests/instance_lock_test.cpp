#include "app/instance_lock.h"

#include "app/show_requests.h"

#include "base/log.h"
#include "platform/headless/headless_run_loop.h"
#include "base/paths.h"
#include "app/panic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sys/file.h>
#include <thread>

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <tuple>
#include <future>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tovrin {
namespace {

class InstanceLockTest : public ::testing::Test {
protected:
    void TearDown() override { release_instance_lock(); }
    TemporaryHome home;
    LogCapture log;
};

// The descriptor of this process that has `path` open, or -1.
int descriptor_of(const std::string& path)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target == path)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST_F(InstanceLockTest, SecondTakerFindsTheLockHeldUntilItIsReleased)
{
    std::string folder = home.path();
    ASSERT_EQ(take_instance_lock(folder), InstanceLockOutcome::Taken);
    EXPECT_TRUE(holds_instance_lock());
    EXPECT_TRUE(log.lines().empty());

    // flock locks belong to the open file, so a second open in this process
    // stands in for a second process.
    // The caller says what a held lock means once the running copy answered or not.
    EXPECT_EQ(take_instance_lock(folder), InstanceLockOutcome::Held);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(holds_instance_lock());

    release_instance_lock();
    EXPECT_FALSE(holds_instance_lock());
    release_instance_lock();
    EXPECT_EQ(take_instance_lock(folder), InstanceLockOutcome::Taken);
}

TEST_F(InstanceLockTest, AWaitingTakerGetsTheLockOnceTheHolderLetsGo)
{
    std::string path = join_path(home.path(), "tovrin.lock");
    int other = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::atomic<bool> taken { false };
    std::thread waiter([&] { taken = take_instance_lock(home.path(), true) == InstanceLockOutcome::Taken; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken.load());
    // The holder ends: its descriptor closes.
    ::close(other);
    waiter.join();
    EXPECT_TRUE(taken.load());
    EXPECT_TRUE(holds_instance_lock());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(InstanceLockTest, LockFileIsCloseOnExecAndNeverTruncated)
{
    std::string path = join_path(home.path(), "tovrin.lock");
    {
        std::ofstream existing(path);
        existing << "left by someone";
    }
    ASSERT_EQ(take_instance_lock(home.path()), InstanceLockOutcome::Taken);
    int fd = descriptor_of(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(std::filesystem::file_size(path), 15u);
}

// What the bundle makes of a lock handed over by the launcher: only the
// lock file's descriptor holding the lock is taken, and closed on exec again;
// any other descriptor named is left as it was, and a lock file some other
// open file holds is let go.
TEST_F(InstanceLockTest, OnlyTheLockFileHandedOverHoldingItsLockIsTakenAndClosedOnExecAgain)
{
    const std::string folder = app_data_dir();
    const std::string path = join_path(folder, "tovrin.lock");
    const std::string other_file = join_path(home.path(), "other");
    // A descriptor as the launcher leaves it: not closed on exec.
    const auto open_kept = [](const std::string& file) { return ::open(file.c_str(), O_WRONLY | O_CREAT, 0666); };
    struct Case {
        const char* name;
        // The descriptor named, the argument (empty: none) and another
        // holder of the lock, -1 for none.
        std::function<std::tuple<int, std::string, int>()> make;
        bool taken;
        // Whether the descriptor is still open afterwards.
        bool left_open;
    };
    const auto named = [](int fd) { return fmt::format("--instance-lock-fd={}", fd); };
    const Case cases[] = {
        { "the lock file, locked",
            [&] {
                int fd = open_kept(path);
                EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                return std::tuple { fd, named(fd), -1 };
            },
            true, true },
        { "no argument",
            [&] {
                int fd = open_kept(path);
                EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                return std::tuple { fd, std::string(), -1 };
            },
            false, true },
        { "another file",
            [&] {
                int fd = open_kept(other_file);
                return std::tuple { fd, named(fd), -1 };
            },
            false, true },
        { "the lock file, held by another open file",
            [&] {
                int holder = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
                EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
                int fd = open_kept(path);
                return std::tuple { fd, named(fd), holder };
            },
            false, false },
        { "a number nothing has open",
            [&] {
                int fd = open_kept(other_file);
                ::close(fd);
                return std::tuple { fd, named(fd), -1 };
            },
            false, false },
    };
    for (const Case& c : cases) {
        auto [fd, argument, holder] = c.make();
        ASSERT_GE(fd, 0) << c.name;
        std::vector<std::string> arguments { "--headless" };
        if (!argument.empty())
            arguments.push_back(argument);
        EXPECT_EQ(take_handed_over_instance_lock(arguments), c.taken) << c.name;
        EXPECT_EQ(holds_instance_lock(), c.taken) << c.name;
        const int flags = ::fcntl(fd, F_GETFD);
        EXPECT_EQ(flags >= 0, c.left_open) << c.name;
        if (flags >= 0)
            EXPECT_EQ((flags & FD_CLOEXEC) != 0, c.taken) << c.name;
        if (c.taken) {
            // Held as a lock taken here is: another taker finds it held, and
            // a release lets it go.
            EXPECT_EQ(take_instance_lock(folder), InstanceLockOutcome::Held) << c.name;
            release_instance_lock();
            EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << c.name;
        } else if (flags >= 0) {
            ::close(fd);
        }
        if (holder >= 0)
            ::close(holder);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(InstanceLockTest, MissingFolderIsReportedAsUnusable)
{
    std::string folder = join_path(home.path(), "missing");
    EXPECT_EQ(take_instance_lock(folder), InstanceLockOutcome::Unusable);
    EXPECT_EQ(log.lines(), std::vector<std::string> {
                               "can't open lock file " + folder + "/tovrin.lock: No such file or directory" });
    EXPECT_FALSE(holds_instance_lock());
}

// The show socket goes with the copy that made it, while it holds the lock;
// a copy that took the lock after this one let it go keeps its own socket.
TEST_F(InstanceLockTest, TheShowSocketIsRemovedOnlyWhileTheLockIsHeldAndOnlyWhenItIsStillOurs)
{
    std::string folder = home.path();
    std::string socket = join_path(folder, std::string(SHOW_SOCKET_NAME));
    auto inode_of = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    auto remove_while_holding = [](ShowRequestListener& listener) {
        return while_holding_instance_lock([&] { listener.remove_socket(); });
    };

    // A plain quit: the lock is still held, the socket is ours.
    ASSERT_EQ(take_instance_lock(folder), InstanceLockOutcome::Taken);
    std::unique_ptr<ShowRequestListener> quitting = ShowRequestListener::open(folder, SocketTakeOver::AllButALiveSocket).listener;
    ASSERT_TRUE(quitting);
    ASSERT_NE(inode_of(socket), 0u);
    EXPECT_TRUE(remove_while_holding(*quitting));
    EXPECT_EQ(inode_of(socket), 0u);
    quitting.reset();
    release_instance_lock();

    // An update's hand-over: the old copy, which runs and so listens, lets
    // the lock go, the new one takes it and binds its own socket, then the
    // old one ends. The loop is never run: serving adds watches to it.
    HeadlessRunLoop loop;
    ASSERT_EQ(take_instance_lock(folder), InstanceLockOutcome::Taken);
    std::unique_ptr<ShowRequestListener> old_copy = ShowRequestListener::open(folder, SocketTakeOver::AllButALiveSocket).listener;
    ASSERT_TRUE(old_copy);
    old_copy->serve(loop, [](const std::string&) {}, [] {});
    release_instance_lock();
    ASSERT_EQ(take_instance_lock(folder), InstanceLockOutcome::Taken);
    // Any other start would find the old copy listening and step back.
    ShowRequestListener::Opening other_start = ShowRequestListener::open(folder, SocketTakeOver::AllButALiveSocket);
    EXPECT_FALSE(other_start.listener);
    EXPECT_TRUE(other_start.another_copy_listens);
    // The new copy, started by the updater, takes the socket over.
    std::unique_ptr<ShowRequestListener> new_copy = ShowRequestListener::open(folder, SocketTakeOver::Anything).listener;
    ASSERT_TRUE(new_copy);
    new_copy->serve(loop, [](const std::string&) {}, [] {});
    const ino_t new_socket = inode_of(socket);
    ASSERT_NE(new_socket, 0u);
    // The old copy no longer holds the lock, so nothing is removed; were the
    // lock held, the inode would still tell the new socket apart, and so
    // does the old listener's destructor.
    release_instance_lock();
    EXPECT_FALSE(remove_while_holding(*old_copy));
    EXPECT_EQ(inode_of(socket), new_socket);
    ASSERT_EQ(take_instance_lock(folder), InstanceLockOutcome::Taken);
    EXPECT_TRUE(remove_while_holding(*old_copy));
    EXPECT_EQ(inode_of(socket), new_socket);
    old_copy.reset();
    EXPECT_EQ(inode_of(socket), new_socket);
    // The loop does not run here, so the listener is reached by a plain
    // connect: the kernel takes it into the new listener's queue.
    auto connects = [](const std::string& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof(address.sun_path) - 1));
        bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return connected;
    };
    ASSERT_LT(socket.size(), sizeof(sockaddr_un::sun_path));
    EXPECT_TRUE(connects(socket)) << "the new copy's socket no longer takes connections";
    EXPECT_TRUE(remove_while_holding(*new_copy));
    EXPECT_EQ(inode_of(socket), 0u);
}

// The lock kept as the socket is: its file, or the whole folder, deleted
// under the holder is made again and locked, so a start that comes next
// finds it held; a file another process locked first is left to it.
TEST_F(InstanceLockTest, TheLockIsMadeAgainWhenItsFileOrFolderGoes)
{
    const std::string folder = join_path(home.path(), "Tovrin");
    const std::string path = join_path(folder, "tovrin.lock");
    const std::string made_again = "tovrin.lock in " + folder + " was gone, made again";
    // Whether a process other than this one could take the file now at the path.
    const auto another_could_take = [&path] {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return taken;
    };
    EXPECT_EQ(keep_instance_lock(), InstanceLockKept::NotHeld);
    ASSERT_TRUE(create_dir_all(folder, 0700));
    ASSERT_EQ(take_instance_lock(folder), InstanceLockOutcome::Taken);
    EXPECT_EQ(keep_instance_lock(), InstanceLockKept::Kept);
    EXPECT_TRUE(log.lines().empty());

    struct Case {
        const char* name;
        void (*remove)(const std::string& folder, const std::string& path);
    };
    const Case cases[] = {
        { "the file", [](const std::string&, const std::string& at) { ::unlink(at.c_str()); } },
        { "the folder", [](const std::string& at, const std::string&) { std::filesystem::remove_all(at); } },
        { "the folder moved away", [](const std::string& at, const std::string&) { std::filesystem::rename(at, at + ".aside"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.remove(folder, path);
        EXPECT_EQ(keep_instance_lock(), InstanceLockKept::MadeAgain);
        EXPECT_EQ(log.lines(), std::vector<std::string> { made_again });
        EXPECT_FALSE(another_could_take());
        EXPECT_EQ(keep_instance_lock(), InstanceLockKept::Kept);
    }

    // Another start took a new file before this holder looked: it keeps it,
    // and the holder takes it once that start lets it go.
    log.clear();
    ::unlink(path.c_str());
    int other = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(keep_instance_lock(), InstanceLockKept::HeldElsewhere);
    EXPECT_TRUE(holds_instance_lock());
    ::close(other);
    EXPECT_EQ(keep_instance_lock(), InstanceLockKept::MadeAgain);
    EXPECT_FALSE(another_could_take());

    // A holder that let the lock go keeps nothing.
    release_instance_lock();
    ::unlink(path.c_str());
    EXPECT_EQ(keep_instance_lock(), InstanceLockKept::NotHeld);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Something other than a regular file at the lock's place is unusable, and
// finding that out never waits (a FIFO without a reader would block an open
// for writing until one comes).
TEST_F(InstanceLockTest, LockFileThatIsNotARegularFileIsUnusableAtOnce)
{
    std::string path = join_path(home.path(), "tovrin.lock");
    struct Case {
        const char* name;
        // Puts the thing at `path`; returns a descriptor to close afterwards, or -1.
        int (*make)(const std::string& path);
        const char* reason;
    };
    const Case cases[] = {
        { "FIFO without a reader", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0 ? -1 : -2; },
            "No such device or address" },
        { "FIFO with a reader",
            [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0 ? ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -2; },
            "not a regular file" },
        { "link to a device", [](const std::string& at) { return ::symlink("/dev/null", at.c_str()) == 0 ? -1 : -2; },
            "not a regular file" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove(path);
        log.clear();
        int kept = test.make(path);
        ASSERT_NE(kept, -2);
        auto taking = std::async(std::launch::async, [&] { return take_instance_lock(home.path()); });
        if (taking.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let the blocked open through before failing.
            int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            taking.wait();
            ::close(reader);
            ADD_FAILURE() << "opening the lock file blocked";
        }
        EXPECT_EQ(taking.get(), InstanceLockOutcome::Unusable);
        EXPECT_EQ(log.lines(), std::vector<std::string> { "can't open lock file " + path + ": " + test.reason });
        EXPECT_FALSE(holds_instance_lock());
        release_instance_lock();
        if (kept >= 0)
            ::close(kept);
    }
}

TEST(PanicTest, FormatNamesTheSourceLocationThenTheMessage)
{
    auto here = std::source_location::current();
    EXPECT_EQ(format_panic("render thread: no memory", here),
        std::string("panicked at ") + here.file_name() + ":" + std::to_string(here.line()) + ":"
            + std::to_string(here.column()) + ":\nrender thread: no memory");
}

TEST(PanicDeathTest, PanicOnAnyThreadEndsTheProcessWithStatus101AndOneLogLine)
{
    TemporaryHome home;
    EXPECT_EXIT(
        {
            install_panic_hook();
            std::thread([] { panic("boom"); }).join();
        },
        ::testing::ExitedWithCode(101), "");
    std::ifstream file(log_file_path());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Z] panic: panicked at "), std::string::npos);
    EXPECT_NE(text.str().find(":\nboom\n"), std::string::npos);

    EXPECT_EXIT(
        {
            install_panic_hook();
            std::thread([] { throw std::runtime_error("bad state"); }).join();
        },
        ::testing::ExitedWithCode(101), "");
    std::ifstream again(log_file_path());
    std::stringstream second;
    second << again.rdbuf();
    EXPECT_NE(second.str().find("uncaught exception: bad state"), std::string::npos);
}

}
}
