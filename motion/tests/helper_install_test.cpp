/*
 * Checks the install and removal scripts of the sensor helper, the privileged job that runs them,
 * and the test for motion sensors. The scripts run for real through /bin/sh, but below a temporary
 * root and with a recording service manager, so that files, modes and the order of manager calls
 * can be compared. The job tests go through install_sensor_helper and start_privileged_job and
 * then read the global atomics for job state, refusal and motion. Those globals outlive a test, so
 * the fixture resets them before and after. Tests that need files owned by root skip themselves
 * for another user.
 */
#include "motion/helper_install.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "motion/build_settings.h"
#include "motion/motion_switch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t TEST_USER_ID = 1000;

// Returns void because the ASSERT macros leave the function with a plain return. A failed ASSERT
// ends only this helper, and the calling test goes on with the failure recorded.
void write_file(const std::string& path, std::string_view content, mode_t mode)
{
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_TRUE(write_all(fd, content));
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

// Takes the digest from a separate program, so the expected value does not come from the code
// under test. The tool prints 64 hex digits before the file name, hence the cut at 64. EXPECT is
// used because ASSERT cannot leave a function that returns a value.
std::string sha256_of(const std::string& path)
{
    ChildResult result = run_child({ .program = "/usr/bin/sha256sum", .arguments = { path } });
    EXPECT_TRUE(result.succeeded()) << result.error;
    return result.output.substr(0, 64);
}

// Uses lstat, so a symbolic link would be described itself and not its target. The word struct is
// needed in the return type because a function named stat exists as well.
struct stat stat_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// A temporary root for the scripts, a service manager that records its
// arguments, a pkexec that runs its arguments as the (root) test, and a
// sensord beside a pretend executable.
class HelperInstallTest : public ::testing::Test {
protected:
    HelperInstallTest()
    {
        // Job state, motion switch and settings are global to the process. Without these resets a
        // job left as done or failed by an earlier test would decide how the next one starts.
        reset_live_settings_for_test();
        reset_motion_switch_for_test();
        reset_helper_install_for_test();
        root = home.path() + "/root";
        fs::create_directories(root + "/var/run");
        manager_log = home.path() + "/manager.log";
        // Each call appends one line holding its arguments joined by spaces, so the log keeps both
        // the calls and their order. The script ends with the status of echo, which makes a
        // recorded call look successful.
        write_file(home.path() + "/tools/systemctl", "#!/bin/sh\necho \"$*\" >> '" + manager_log + "'\n", 0755);
        // With exec the shell is replaced by the command it was given, so exit status and output
        // reach the caller as the command left them.
        write_file(home.path() + "/tools/pkexec", "#!/bin/sh\nexec \"$@\"\n", 0755);
        write_file(home.path() + "/app/sensord", "#!/bin/sh\necho the sensor helper\n", 0755);
        config.pkexec_path = home.path() + "/tools/pkexec";
        config.script_root = root;
        config.service_manager = home.path() + "/tools/systemctl";
        config.socket_path = root + "/var/run/tovrin-sensord.sock";
        config.executable_folder = home.path() + "/app";
        // The pin is the digest of the file written above, so this line must stay after that
        // write. A test that wants a mismatch changes the source or the pin.
        config.helper_pin = sha256_of(config.executable_folder + "/sensord");
        config.user_id = TEST_USER_ID;
        // Runs the job body on the calling thread. When install_sensor_helper or
        // start_privileged_job returns, the job is over and its state can be checked without
        // waiting.
        config.start_worker = [](std::function<void()> body) { body(); };
    }
    // Resets again on the way out, because tests without this fixture may run later in the same
    // process and would otherwise see the last job's state.
    ~HelperInstallTest() override
    {
        reset_live_settings_for_test();
        reset_motion_switch_for_test();
        reset_helper_install_for_test();
    }

    // After "-c" and the script, sh takes the next word as $0. The extra "sh" fills that place, so
    // the caller's first argument arrives as $1: { source, "1000", pin } becomes $1, $2 and $3.
    ChildResult run_script(const std::string& script, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), { "-c", script, "sh" });
        return run_child({ .program = "/bin/sh", .arguments = arguments });
    }
    ChildResult run_install(const std::string& source, std::string user, std::string pin)
    {
        return run_script(install_script(config), { source, std::move(user), std::move(pin) });
    }
    // The install script as this test's user may run it: as root it is the
    // script itself; otherwise its root check passes and "root" is this user,
    // so that what it does with the source can be seen without root.
    std::string install_script_for_this_user()
    {
        std::string script = install_script(config);
        if (::getuid() == 0)
            return script;
        // Replaces the first occurrence only. If the wording is not found, the test fails here
        // with the missing text, instead of running a script whose root check or owner was left as
        // it was.
        auto replace = [&](std::string_view from, std::string_view to) {
            size_t at = script.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                script.replace(at, from.size(), to);
        };
        replace("if [ \"$(id -u)\" != 0 ]; then", "if false; then");
        // The new value is shell text: id is run when the script runs and gives the names of the
        // current user and group, which that user may assign to its own files.
        replace("OWNER=root:root", "OWNER=$(id -un):$(id -gn)");
        return script;
    }
    // A log that does not exist reads as an empty string, so a comparison with "" means that the
    // service manager was not called since the log was last removed.
    std::string manager_calls() { return read_whole_file(manager_log).value_or(""); }
    std::string helper_dir() { return root + "/usr/local/libexec"; }
    // Looks for entries whose name starts with ".tovrin-install.". The existence check comes first
    // because directory_iterator throws on a missing folder, which is the normal state after an
    // early refusal.
    bool leftover_work_folders()
    {
        if (!fs::exists(helper_dir()))
            return false;
        for (const auto& entry : fs::directory_iterator(helper_dir()))
            if (entry.path().filename().string().starts_with(".tovrin-install."))
                return true;
        return false;
    }

    TemporaryHome home;
    std::string root;
    std::string manager_log;
    HelperInstallConfig config;
};

// A single-quoted shell string cannot contain a single quote, so each one ends the string, adds \'
// and opens a new one. For it's this gives 'it', then \', then 's'.
TEST(ShellQuote, SingleQuotesInsideAreClosedEscapedAndReopened)
{
    // An empty argument still needs its pair of quotes; without them the shell would drop the word
    // and the later arguments would move up by one.
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("/path with space/$HOME"), "'/path with space/$HOME'");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote("''"), "''\\'''\\'''");
}

// Runs a whole life cycle in one root: old files are laid out, the helper is installed over them,
// the result is inspected, and the removal script takes it away again.
TEST_F(HelperInstallTest, InstallScriptInstallsTheHelperAndItsUnits)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the install script runs as root only";
    // The former product's helper goes away.
    std::string units = root + "/etc/systemd/system";
    // The leftovers cover a unit, a half-written unit ending in .new, a binary and a socket path,
    // so the cleaning is checked in each of the folders it touches.
    write_file(units + "/com.dravelin.sensord.socket", "old", 0644);
    write_file(units + "/com.dravelin.sensord.service.new", "old", 0644);
    write_file(helper_dir() + "/com.dravelin.sensord", "old", 0755);
    write_file(root + "/var/run/dravelin-sensord.sock", "", 0600);

    ChildResult result = run_install(config.executable_folder + "/sensord", "1000", config.helper_pin);
    ASSERT_TRUE(result.succeeded()) << result.output;
    EXPECT_EQ(result.output, "installed app.tovrin.sensord for user 1000\n");

    std::string helper = installed_helper_path(root);
    EXPECT_EQ(read_whole_file(helper), read_whole_file(config.executable_folder + "/sensord"));
    // The mask 07777 keeps the set-user-id, set-group-id and sticky bits along with the
    // permissions, so a stray special bit would fail the comparison too.
    EXPECT_EQ(stat_of(helper).st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(helper).st_uid, 0u);
    EXPECT_EQ(stat_of(helper_dir()).st_mode & 07777, 0755u);
    auto socket_unit = read_whole_file(installed_socket_unit_path(root));
    ASSERT_TRUE(socket_unit);
    EXPECT_NE(socket_unit->find("ListenStream=" + config.socket_path + "\n"), std::string::npos) << *socket_unit;
    // User and mode are searched as one text, which also fixes their order. With mode 0600 the
    // socket belongs to user 1000 alone, the same id that the service line gets as --uid.
    EXPECT_NE(socket_unit->find("SocketUser=1000\nSocketMode=0600\n"), std::string::npos) << *socket_unit;
    EXPECT_EQ(stat_of(installed_socket_unit_path(root)).st_mode & 07777, 0644u);
    auto service_unit = read_whole_file(units + "/app.tovrin.sensord.service");
    ASSERT_TRUE(service_unit);
    EXPECT_NE(service_unit->find("ExecStart=\"" + helper + "\" --uid 1000\n"), std::string::npos) << *service_unit;

    // The last entry is not one of the leftovers: it is the new socket unit under its temporary
    // name, which must be gone once the unit has its final name.
    for (const auto& gone : { units + "/com.dravelin.sensord.socket", units + "/com.dravelin.sensord.service.new",
             helper_dir() + "/com.dravelin.sensord", root + "/var/run/dravelin-sensord.sock", units + "/app.tovrin.sensord.socket.new" })
        EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_FALSE(leftover_work_folders());
    // The order matters. Both generations of units are stopped first, the manager then reloads its
    // unit files, and only after that is the new socket enabled. The service is not enabled, since
    // systemd starts it when a client connects to the socket.
    EXPECT_EQ(manager_calls(),
        "disable --now app.tovrin.sensord.socket app.tovrin.sensord.service\n"
        "disable --now com.dravelin.sensord.socket com.dravelin.sensord.service\n"
        "daemon-reload\n"
        "enable --now app.tovrin.sensord.socket\n");

    // The removal script takes no arguments; the paths come from the same config as the
    // installation, so it must run on the same root.
    ChildResult removal = run_script(removal_script(config), {});
    ASSERT_TRUE(removal.succeeded()) << removal.output;
    EXPECT_EQ(removal.output, "removed app.tovrin.sensord\n");
    EXPECT_FALSE(fs::exists(helper));
    EXPECT_FALSE(fs::exists(installed_socket_unit_path(root)));
    EXPECT_FALSE(fs::exists(units + "/app.tovrin.sensord.service"));
}

// Each case spoils one thing and leaves the others valid, so the message names the check that
// stopped the script. Afterwards no helper, work folder or manager call may be found.
TEST_F(HelperInstallTest, InstallScriptRefusesBadArgumentsAndUnsafeFoldersBeforeCopying)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the install script runs as root only";
    const std::string usage = "usage: install-sensord.sh <path to sensord> <uid of the user> <sha256 of sensord>";
    const std::string source = config.executable_folder + "/sensord";
    std::string link = home.path() + "/app/sensord-link";
    ASSERT_EQ(::symlink(source.c_str(), link.c_str()), 0);
    // The same digest in capitals. It denotes the same number, yet the script accepts lower case
    // only, so the case is refused with the usage text before any hashing could compare it.
    std::string upper_pin = config.helper_pin;
    for (char& digit : upper_pin)
        digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));

    // The prepare function runs after the previous case's folders are removed, so that each case
    // builds the folder state it needs from nothing.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string source;
        std::string user;
        std::string pin;
        int exit_status;
        std::string message;
    };
    std::string elsewhere = home.path() + "/elsewhere";
    // The user "00" stands beside "0" because both mean root as numbers; comparing the text with
    // "0" alone would let the second form through. A name such as "ann" is refused although it
    // might exist as an account.
    const Case cases[] = {
        { "root as the user", [] {}, source, "0", config.helper_pin, 1, "need the numeric id of the user (not root): 0" },
        { "root written with two zeros", [] {}, source, "00", config.helper_pin, 1, "need the numeric id of the user (not root): 00" },
        { "a user name", [] {}, source, "ann", config.helper_pin, 1, "need the numeric id of the user (not root): ann" },
        { "no user", [] {}, source, "", config.helper_pin, 1, "need the numeric id of the user (not root): " },
        { "upper-case digest", [] {}, source, "1000", upper_pin, 1, usage },
        { "short digest", [] {}, source, "1000", config.helper_pin.substr(1), 1, usage },
        { "helper behind a symbolic link", [] {}, link, "1000", config.helper_pin, 1, usage },
        { "helper missing", [] {}, source + ".missing", "1000", config.helper_pin, 1, usage },
        { "helper folder is a symbolic link",
            [&] {
                // The link's target is a normal folder, so a script that merely asked whether the
                // path is a directory would follow it and install there.
                fs::create_directories(elsewhere);
                fs::create_directories(root + "/usr/local");
                fs::create_directory_symlink(elsewhere, helper_dir());
            },
            source, "1000", config.helper_pin, 1, helper_dir() + " is not a plain directory, not installing" },
        { "helper folder writable by the group",
            [&] {
                // The folder is created first and its mode set afterwards, because the umask would
                // normally take the group's write bit away on creation.
                fs::create_directories(helper_dir());
                ::chmod(helper_dir().c_str(), 0775);
            },
            source, "1000", config.helper_pin, 1, helper_dir() + " is writable by others, not installing" },
        { "helper folder writable by everyone",
            [&] {
                // Mode 01777 is that of a shared temporary folder. The sticky bit keeps users from
                // deleting each other's files but not from adding new ones, so the folder is still
                // refused.
                fs::create_directories(helper_dir());
                ::chmod(helper_dir().c_str(), 01777);
            },
            source, "1000", config.helper_pin, 1, helper_dir() + " is writable by others, not installing" },
        { "helper folder owned by another user",
            [&] {
                // Mode 0755 and group 0 are as the script wants them, which leaves the owner as
                // the one thing wrong.
                fs::create_directories(helper_dir());
                ::chmod(helper_dir().c_str(), 0755);
                ASSERT_EQ(::chown(helper_dir().c_str(), 65534, 0), 0);
            },
            source, "1000", config.helper_pin, 1, helper_dir() + " is not owned by root:root, not installing" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If the previous case made the helper folder a link, remove_all deletes the link and not
        // the folder it points to. Removing a log that is not there is no error.
        fs::remove_all(root + "/usr");
        fs::remove(manager_log);
        c.prepare();
        ChildResult result = run_install(c.source, c.user, c.pin);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.output, c.message + "\n");
        EXPECT_FALSE(fs::exists(installed_helper_path(root)));
        EXPECT_FALSE(leftover_work_folders());
        // Looks behind the link as well: a copy made through it would land here, under the name of
        // the installed helper.
        EXPECT_FALSE(fs::exists(elsewhere + "/app.tovrin.sensord"));
        EXPECT_EQ(manager_calls(), "");
    }
}

// Starts from a working installation and tries to replace it with files that do not match the pin.
// The old helper, its socket unit and the service must come through untouched.
TEST_F(HelperInstallTest, InstallScriptRefusesAHelperThatDoesNotMatchAndKeepsTheWorkingOne)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the install script runs as root only";
    const std::string source = config.executable_folder + "/sensord";
    ASSERT_TRUE(run_install(source, "1000", config.helper_pin).succeeded());
    // The successful installation has filled the log. Clearing it lets the loop demand an empty
    // one after each refused attempt.
    fs::remove(manager_log);
    std::string installed = read_whole_file(installed_helper_path(root)).value_or("");

    // A file past 32 MiB is cut before hashing, so even its own digest fails.
    std::string large = home.path() + "/app/large-sensord";
    write_file(large, "#!/bin/sh\n", 0755);
    // Extends the file to 33554433 bytes, one more than the limit. The added part is a hole that
    // reads as zeros, so hardly any disk space is written.
    ASSERT_EQ(::truncate(large.c_str(), 32 * 1024 * 1024 + 1), 0);
    write_file(home.path() + "/app/other-sensord", "#!/bin/sh\necho another helper\n", 0755);
    struct Case {
        const char* name;
        std::string source;
        std::string pin;
        // The digest that the output must not contain. It stays empty for the large file, whose
        // own digest is also the pin and therefore does appear in the message as the wanted value.
        std::string got;
    };
    const Case cases[] = {
        { "another file", home.path() + "/app/other-sensord", config.helper_pin, sha256_of(home.path() + "/app/other-sensord") },
        { "a file past 32 MiB", large, sha256_of(large), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult result = run_install(c.source, "1000", c.pin);
        // Status 3 marks a helper that does not match, apart from the status 1 of bad arguments
        // and folders.
        EXPECT_EQ(result.exit_status, 3);
        // What was read is never told: it may be a file the user could not read.
        EXPECT_EQ(result.output, "tovrin-helper-refused: sensord does not match this build of Tovrin (want " + c.pin + ")\n");
        if (!c.got.empty()) {
            EXPECT_EQ(result.output.find(c.got), std::string::npos);
        }
        EXPECT_EQ(read_whole_file(installed_helper_path(root)), installed) << "the working helper stays";
        EXPECT_TRUE(fs::exists(installed_socket_unit_path(root)));
        EXPECT_FALSE(leftover_work_folders());
        EXPECT_EQ(manager_calls(), "") << "nothing was stopped";
    }
}

// Needs no root, because the adapted script treats the current user as the owner. The accepted
// installation comes last, since the loop before it checks that nothing is installed.
TEST_F(HelperInstallTest, InstallScriptReadsTheSourceWithoutFollowingAnyLinkAndTellsNoDigest)
{
    // A folder the user could put in place of one on the source's path
    // while the script runs: it holds a "sensord" the user cannot read.
    const std::string secret_folder = home.path() + "/secret";
    write_file(secret_folder + "/sensord", "a file of another account\n", 0600);
    // Used as a pin in one case below. There the linked file would match, so a script that
    // followed the link would install it.
    const std::string secret_digest = sha256_of(secret_folder + "/sensord");
    fs::create_directory_symlink(secret_folder, home.path() + "/swapped");
    fs::create_directory_symlink(config.executable_folder, home.path() + "/linked-app");
    fs::create_symlink(config.executable_folder + "/sensord", home.path() + "/app/sensord-link");
    struct Case {
        const char* name;
        std::string source;
        std::string pin;
    };
    // Most pins here fit the file that the path finally leads to, so the digest check cannot be
    // what refuses them. The path with ".." also names the right file and is refused for its form
    // alone.
    const Case cases[] = {
        { "a folder on the path is a link to another holding a matching helper", home.path() + "/linked-app/sensord", config.helper_pin },
        { "a folder on the path is a link to a file of another account", home.path() + "/swapped/sensord", secret_digest },
        { "a folder on the path is a link, a wrong pin", home.path() + "/swapped/sensord", config.helper_pin },
        { "the file is a link", home.path() + "/app/sensord-link", config.helper_pin },
        { "a path that climbs", config.executable_folder + "/../app/sensord", config.helper_pin },
        { "a relative path", "app/sensord", config.helper_pin },
    };
    const std::string script = install_script_for_this_user();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult result = run_script(script, { c.source, "1000", c.pin });
        EXPECT_FALSE(result.succeeded()) << result.output;
        // In the second case the pin is this very digest. A refusal that quoted the wanted pin
        // would fail here, so the path has to be turned down before the message about a mismatch.
        EXPECT_EQ(result.output.find(secret_digest), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(installed_helper_path(root)));
        EXPECT_FALSE(leftover_work_folders());
        EXPECT_EQ(manager_calls(), "") << "nothing was stopped";
    }

    // The same file by its own path is installed.
    ChildResult plain = run_script(script, { config.executable_folder + "/sensord", "1000", config.helper_pin });
    // The counterpart to the loop: the same adapted script accepts the direct path, which shows
    // that the refusals came from the paths and not from the changes made to the script.
    EXPECT_TRUE(plain.succeeded()) << plain.output;
    EXPECT_EQ(read_whole_file(installed_helper_path(root)), read_whole_file(config.executable_folder + "/sensord"));
}

TEST_F(HelperInstallTest, InstallationThroughPkexecSwitchesMotionOnAndRemovalTakesItAway)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the install script runs as root only";
    LogCapture log;
    install_sensor_helper(config);
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "motion: installing the helper", "motion: install done" }));
    EXPECT_EQ(HELPER_JOB.load(), HELPER_JOB_DONE);
    EXPECT_EQ(MOTION_ENABLED.load(), 1);
    // The generation starts at 0 after the reset, so switching motion on has raised it exactly
    // once.
    EXPECT_EQ(HELPER_GENERATION.load(), 1u);
    EXPECT_TRUE(take_motion_changed());
    EXPECT_TRUE(fs::exists(installed_helper_path(root)));

    // The settings window has not shown the result yet: no second job.
    bool removed = false;
    // The job state is still done, not idle, so the call returns without running the script and
    // without calling the completion function.
    remove_sensor_helper([&] { removed = true; }, config);
    EXPECT_FALSE(removed);
    EXPECT_TRUE(fs::exists(installed_helper_path(root)));

    // Plays the part of the settings window, which puts the state back to idle once the result has
    // been shown. From here a new job may start.
    HELPER_JOB.store(HELPER_JOB_IDLE);
    remove_sensor_helper([&] { removed = true; }, config);
    EXPECT_TRUE(removed);
    EXPECT_EQ(HELPER_JOB.load(), HELPER_JOB_DONE);
    EXPECT_FALSE(fs::exists(installed_helper_path(root)));
    EXPECT_EQ(log.lines().back(), "motion: removal done");
}

// Feeds ready-made results to the job in place of a real process and checks what becomes of them:
// one log line, the refused flag, and motion switched off.
TEST_F(HelperInstallTest, PrivilegedJobOutcomes)
{
    struct Case {
        const char* name;
        ChildResult result;
        std::string log;
        bool refused;
    };
    auto exited = [](int status, std::string output) {
        ChildResult result;
        result.started = true;
        result.exit_status = status;
        result.output = std::move(output);
        // This text is the fallback for a child that printed nothing useful. The silent failure
        // below prints " \n", which is blank once trimmed, so the log shows the status instead.
        result.error = "pkexec exited with status " + std::to_string(status);
        return result;
    };
    ChildResult not_started;
    not_started.error = "could not start /usr/bin/pkexec: No such file or directory";
    ChildResult timed_out = exited(-1, "");
    timed_out.signal = 9;
    timed_out.timed_out = true;
    timed_out.error = "pkexec did not finish within 600 seconds";
    // Status 126 is told as a cancelled dialog, while 127 counts as a failure and shows the
    // output. Surrounding blanks are trimmed before the text is logged and before the refusal
    // prefix is looked for. The byte 0xFF is not valid UTF-8 and becomes the replacement
    // character, the bytes EF BF BD.
    const Case cases[] = {
        { "dialog dismissed", exited(126, "Error executing command as another user: Request dismissed\n"),
            "motion: install cancelled at the password dialog", false },
        { "not authorised", exited(127, "Error executing command as another user: Not authorized\n"),
            "motion: install failed: Error executing command as another user: Not authorized", false },
        { "refused by the script", exited(3, "  tovrin-helper-refused: sensord does not match this build of Tovrin (want a, got b)\n"),
            "motion: install failed: tovrin-helper-refused: sensord does not match this build of Tovrin (want a, got b)", true },
        { "silent failure", exited(1, " \n"), "motion: install failed: pkexec exited with status 1", false },
        { "output that is not UTF-8", exited(1, "bad \xff byte"), "motion: install failed: bad \xEF\xBF\xBD byte", false },
        { "pkexec missing", not_started, "motion: install failed: could not start /usr/bin/pkexec: No such file or directory", false },
        { "no answer in time", timed_out, "motion: install failed: pkexec did not finish within 600 seconds", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_helper_install_for_test();
        // Both values are set to the opposite of what is expected at the end, so the checks prove
        // that the failed job changed them.
        MOTION_ENABLED.store(1);
        MOTION_CHANGED.store(false);
        std::vector<ChildRequest> requests;
        // Captures variables of this turn by reference. That holds because the worker runs inline
        // and the runner is replaced at the start of the next turn.
        config.runner = [&](const ChildRequest& request) {
            requests.push_back(request);
            return c.result;
        };
        bool completed = false;
        LogCapture log;
        ASSERT_TRUE(start_privileged_job({ "echo script", { "one", "two's" }, "install", [&] { completed = true; } }, config));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].program, config.pkexec_path);
        // The argument two's arrives without quoting: it is passed as a separate argument and no
        // shell parses it. The "sh" before "one" fills $0.
        EXPECT_EQ(requests[0].arguments, (std::vector<std::string> { "/bin/sh", "-c", "echo script", "sh", "one", "two's" }));
        EXPECT_EQ(log.lines(), std::vector<std::string> { c.log });
        EXPECT_FALSE(completed);
        EXPECT_EQ(HELPER_JOB.load(), HELPER_JOB_FAILED);
        EXPECT_EQ(HELPER_REFUSED.load(), c.refused);
        EXPECT_EQ(MOTION_ENABLED.load(), 0);
        EXPECT_TRUE(MOTION_CHANGED.load());
    }
}

// Covers the two checks made before any process starts. A missing helper leaves the job idle and
// unrefused, while a missing or malformed pin counts as a refused, failed job; motion goes off in
// both.
TEST_F(HelperInstallTest, InstallationWithoutAHelperFileOrAPinSwitchesMotionOff)
{
    struct Case {
        const char* name;
        std::string folder;
        std::string pin;
        std::string log;
        bool refused;
        uint8_t job;
    };
    const Case cases[] = {
        { "no sensord beside the app", home.path() + "/nowhere", config.helper_pin, "motion: no sensord next to the app, nothing to install",
            false, HELPER_JOB_IDLE },
        { "sensord is a folder", home.path() + "/app/sensord-folder-parent", config.helper_pin,
            "motion: no sensord next to the app, nothing to install", false, HELPER_JOB_IDLE },
        { "no pin", config.executable_folder, "", "motion: this build has no helper pin, not installing", true, HELPER_JOB_FAILED },
        { "a pin in upper case", config.executable_folder, "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789",
            "motion: this build has no helper pin, not installing", true, HELPER_JOB_FAILED },
    };
    // Makes a folder with the helper's own name, so a check for mere existence would pass and the
    // case would not end as "nothing to install".
    fs::create_directories(home.path() + "/app/sensord-folder-parent/sensord");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_helper_install_for_test();
        MOTION_ENABLED.store(1);
        config.executable_folder = c.folder;
        config.helper_pin = c.pin;
        bool ran = false;
        // Only notes that it was called. An empty result is enough, since the test requires that
        // the runner is not reached.
        config.runner = [&](const ChildRequest&) {
            ran = true;
            return ChildResult {};
        };
        LogCapture log;
        install_sensor_helper(config);
        EXPECT_EQ(log.lines(), std::vector<std::string> { c.log });
        EXPECT_FALSE(ran);
        EXPECT_EQ(MOTION_ENABLED.load(), 0);
        EXPECT_EQ(HELPER_REFUSED.load(), c.refused);
        EXPECT_EQ(HELPER_JOB.load(), c.job);
        EXPECT_TRUE(take_motion_changed());
    }
}

TEST_F(HelperInstallTest, ARefusedInstallationLeavesARunningJobsStateAlone)
{
    // A removal is running when the installation finds no pin.
    ASSERT_TRUE(start_privileged_job({ "echo removal", {}, "removal", nullptr },
        HelperInstallConfig { .start_worker = [](std::function<void()>) {} }));
    // The worker given above drops the body it receives, so the job is marked as running and stays
    // so for the rest of the test.
    ASSERT_EQ(HELPER_JOB.load(), HELPER_JOB_RUNNING);
    config.helper_pin = "";
    install_sensor_helper(config);
    EXPECT_EQ(HELPER_JOB.load(), HELPER_JOB_RUNNING) << "the removal's state is not overwritten";
    // The refusal is still recorded in its own flag, although the job state is left to the
    // removal.
    EXPECT_TRUE(HELPER_REFUSED.load());

    // So no second privileged job can start beside it.
    int runs = 0;
    // With a valid pin again, the running job is the only thing left that can stop this
    // installation.
    config.helper_pin = sha256_of(config.executable_folder + "/sensord");
    config.runner = [&](const ChildRequest&) {
        ++runs;
        return ChildResult {};
    };
    install_sensor_helper(config);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(HELPER_JOB.load(), HELPER_JOB_RUNNING);
}

// Both usages, 3 and 9, must be found on page 0xFF00, in any order and on one device or several. A
// usage 9 on page 0x0001 does not count, and unrelated usages do no harm.
TEST(MotionHardware, BothSensorUsagesOnTheVendorPageAreNeeded)
{
    struct Case {
        const char* name;
        std::vector<SensorDeviceUsage> devices;
        bool present;
    };
    const Case cases[] = {
        { "nothing", {}, false },
        { "accelerometer alone", { { 0xFF00, 3 } }, false },
        { "gyroscope alone", { { 0xFF00, 9 } }, false },
        { "both on two devices", { { 0xFF00, 3 }, { 0xFF00, 9 } }, true },
        { "both, one on another page", { { 0xFF00, 3 }, { 0x0001, 9 } }, false },
        { "other usages besides", { { 0xFF00, 5 }, { 0xFF00, 9 }, { 0xFF00, 3 } }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(motion_sensors_present(c.devices), c.present);
    }
    EXPECT_FALSE(probe_motion_hardware());
}

}
}
