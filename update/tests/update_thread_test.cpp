// The update check and schedule with a stand-in curl that serves fixtures by
// URL, on a fake wall clock.

#include "update/update_thread.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/settings.h"
#include "update/install.h"
#include "update/staging.h"
#include "update/tests/bundle_signer.h"
#include "update/tests/feed_signer.h"
#include "update/tests/installable_copy.h"
#include "update/update_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <system_error>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// One canned answer, looked up by URL in `served`. The body is delivered whatever the exit status,
// so a case can pair an empty body with a curl failure code.
struct Served {
    std::string body;
    int exit_status { 0 };
};

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The resets come first because this one assigns a new UpdateTools, which would wipe a
        // runner or clock installed before it.
        reset_update_thread_for_test();
        reset_update_install_for_test();
        reset_update_state_for_test();
        update_tools().runner = [this](const ChildRequest& request) { return serve(request); };
        update_tools().wall_seconds = [this] { return wall; };
        // Ignores the seconds, so a pass never sleeps. The flag is consumed on reading, as
        // wait_on_update_wake does, so one request gives one manual check.
        update_tools().wait_for_check_now = [this](double) {
            bool asked = check_now;
            check_now = false;
            return asked;
        };
        // Collects what report_refusal hands on, so a case can count the reports; the other three
        // hooks stay null.
        set_update_install_hooks({ nullptr, nullptr, nullptr, [this](std::string_view text) { reports.emplace_back(text); } });
    }
    void TearDown() override
    {
        // Drops the lambdas that hold `this` before the fixture is destroyed.
        reset_update_thread_for_test();
        reset_update_install_for_test();
    }

    // Plays curl for run_curl: records the request, then answers by its last argument, where
    // curl_args puts the URL.
    ChildResult serve(const ChildRequest& request)
    {
        requests.push_back(request);
        ChildResult result;
        result.started = true;
        const std::string& url = request.arguments.back();
        auto found = served.find(url);
        if (found == served.end()) {
            // A URL nobody registered behaves like a 404 under curl's -f, which exits with 22.
            // Cases use this as the plain failing server.
            result.exit_status = 22;
            result.output = "curl: (22) The requested URL returned error: 404";
            return result;
        }
        result.exit_status = found->second.exit_status;
        // An archive download names a file after "-o" and gets the whole body there; a feed fetch
        // has no "-o" and gets its body in `output`, cut at the request's cap.
        auto output = std::find(request.arguments.begin(), request.arguments.end(), "-o");
        if (output != request.arguments.end())
            std::ofstream(*(output + 1), std::ios::binary) << found->second.body;
        else
            result.output = found->second.body.substr(0, request.output_cap_bytes);
        // Only a body kept in memory can be capped. A feed of 65537 bytes just fits the cap of
        // FEED_BYTE_LIMIT + 1 and ends with status 0, so check_for_update has to refuse it by its
        // own size test.
        result.capped = found->second.body.size() > request.output_cap_bytes && output == request.arguments.end();
        if (result.capped)
            result.exit_status = -1;
        return result;
    }

    // Wraps the payload in a feed signed with one test root key, which verify_feed accepts in
    // these cases.
    static std::string signed_payload(std::string_view payload)
    {
        return test::signed_feed(payload, { test::test_key(test::PAYLOAD_ROOT_SEED) });
    }
    // A log file that cannot be read counts as empty, so a search in it fails the expectation
    // instead of throwing.
    std::string log_text() { return read_whole_file(log_file_path()).value_or(""); }

    TemporaryHome home;
    std::map<std::string, Served> served;
    std::vector<ChildRequest> requests;
    std::vector<std::string> reports;
    double wall { 1'000'000.0 };
    bool check_now { false };
};

// The whole list is compared in order, because position matters: curl honours "-q" only as the
// first argument, and serve() expects the URL last.
TEST_F(UpdateCheck, CurlArgumentsAreFixedAndHttpsOnly)
{
    std::vector<std::string> arguments = curl_args("https://h/x.zip", 2048, 600, std::string("/tmp/x.part"));
    std::vector<std::string> expected { "-q", "-sS", "-f", "-L", "-m", "600", "--max-filesize", "2048", "--proto", "=https",
        "--proto-redir", "=https", "-A", "Tovrin/1.2.4 (linux)", "-o", "/tmp/x.part", "https://h/x.zip" };
    EXPECT_EQ(arguments, expected);
    // Without an output path there is no "-o" pair, and the URL is still last.
    EXPECT_EQ(curl_args("https://h/f", 65536, 15, std::nullopt).back(), "https://h/f");
}

TEST_F(UpdateCheck, AFeedAboveTheLimitIsAFailedFetch)
{
    std::string feed = signed_payload(R"({"schema":1})");
    // Trailing spaces bring the feed to exactly the limit without spoiling its signature; one
    // space more must fail. This pins the bound as inclusive.
    served[feed_url()] = { feed + std::string(FEED_BYTE_LIMIT - feed.size(), ' ') };
    EXPECT_TRUE(check_for_update(true));
    served[feed_url()] = { feed + std::string(FEED_BYTE_LIMIT + 1 - feed.size(), ' ') };
    EXPECT_FALSE(check_for_update(true));
    EXPECT_EQ(update_status().kind, UpdateStatusKind::Failed);
}

TEST_F(UpdateCheck, ARefusedFeedIsLoggedAndReportedOncePerProcess)
{
    std::string feed = signed_payload(R"({"schema":1})");
    // Flips one bit shortly after the start of the signature field, so the feed keeps its length
    // but no longer verifies.
    feed[feed.find("\"signature") + 14] ^= 1;
    served[feed_url()] = { feed };
    {
        // Ready is set by hand, since this case is about what a failed check does to it and needs
        // no staged archive.
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state.status = UpdateStatus { UpdateStatusKind::Ready, "1.2.5" };
    }
    EXPECT_FALSE(check_for_update(false));
    // A scheduled check keeps a Ready status; a manual one does not.
    EXPECT_EQ(update_status(), (UpdateStatus { UpdateStatusKind::Ready, "1.2.5" }));
    EXPECT_FALSE(check_for_update(true));
    EXPECT_EQ(update_status().kind, UpdateStatusKind::Failed);
    EXPECT_NE(log_text().find("update: feed refused ("), std::string::npos);
    // Both checks were refused and logged, but UPDATE_REFUSAL_REPORTED lets only the first one
    // through to the hook.
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(UpdateCheck, UpToDateAndNotifyOnly)
{
    // A payload without a release gives applicable_release nothing to offer, which ends as Latest.
    served[feed_url()] = { signed_payload(R"({"schema":1})") };
    EXPECT_TRUE(check_for_update(false));
    EXPECT_EQ(update_status().kind, UpdateStatusKind::Latest);
    EXPECT_NE(log_text().find("update: up to date (1.2.4)"), std::string::npos);
    // The cache holds the served bytes unchanged, signature included, not a rewritten form of the
    // payload.
    EXPECT_EQ(read_whole_file(update_dir() + "/feed.json"), served[feed_url()].body);

    // This test program is not inside a bundle, so the release is only announced.
    served[feed_url()] = { signed_payload(test::release_payload("1.2.5", std::string(64, 'b'), 10)) };
    EXPECT_TRUE(check_for_update(false));
    EXPECT_EQ(update_status(), (UpdateStatus { UpdateStatusKind::Available, "1.2.5" }));
    EXPECT_NE(log_text().find("update: 1.2.5 notify only ("), std::string::npos);
    EXPECT_EQ(update_info().release->version, "1.2.5");
    // Nothing of the user's environment but the proxy and certificate settings steers curl.
    for (const ChildRequest& request : requests) {
        EXPECT_TRUE(request.clean_environment);
        EXPECT_EQ(request.kept_environment, CURL_KEPT_VARIABLES);
    }
}

TEST_F(UpdateCheck, TheCachedFeedIsReplacedWholeNeverRewrittenInPlace)
{
    std::string cache = update_dir() + "/feed.json";
    std::ofstream(cache, std::ios::binary) << "the earlier feed";
    // A reader that opened the earlier cache keeps reading all of it.
    std::string reader = update_dir() + "/feed-being-read";
    // The hard link stands for an open reader: both names share one file. Writing in place would
    // change what the link shows, while renaming a new file over the cache leaves the linked one
    // alone.
    fs::create_hard_link(cache, reader);
    served[feed_url()] = { signed_payload(R"({"schema":1})") };
    EXPECT_TRUE(check_for_update(false));
    EXPECT_EQ(read_whole_file(cache), served[feed_url()].body);
    EXPECT_EQ(read_whole_file(reader), "the earlier feed");
    // The temporary file must have become the cache, not been left beside it.
    EXPECT_FALSE(fs::exists(cache + ".tmp"));
}

TEST_F(UpdateCheck, TheScheduleBacksOffAndResets)
{
    UpdateSchedule schedule;
    // 30 seconds ahead is neither due nor far enough away to look like a clock set back, so the
    // pass must fetch nothing.
    schedule.due = wall + 30;
    run_update_pass(schedule);
    EXPECT_TRUE(requests.empty());
    std::vector<std::string> waits;
    for (int failure = 0; failure < 6; ++failure) {
        // Jumps the fake clock to the planned time, so every turn of the loop runs exactly one
        // scheduled check; nothing is served, so each gets the 404.
        wall = schedule.due;
        run_update_pass(schedule);
        // The clock stands still during a pass, so due minus wall is the chosen delay: 3600 s
        // gives "1" after the first failure, and the fifth and sixth, past the end of the retry
        // table, give "24".
        waits.push_back(std::to_string(static_cast<int64_t>(schedule.due - wall) / 3600));
    }
    EXPECT_EQ(waits, (std::vector<std::string> { "1", "2", "4", "8", "24", "24" }));
    for (std::string_view hours : { "1", "2", "4", "8", "24" })
        EXPECT_NE(log_text().find(fmt::format("update: no answer, next in {} h", hours)), std::string::npos);

    // One good answer after six failures must clear the count and go back to the daily rhythm, not
    // carry on from the longest delay.
    served[feed_url()] = { signed_payload(R"({"schema":1})") };
    wall = schedule.due;
    run_update_pass(schedule);
    EXPECT_EQ(schedule.failures, 0);
    EXPECT_EQ(schedule.due - wall, 86400.0);
}

TEST_F(UpdateCheck, AFailedCheckSaysWhyOncePerChangeOfReason)
{
    std::string feed = signed_payload(R"({"schema":1})");
    std::string oversized = feed + std::string(FEED_BYTE_LIMIT + 1 - feed.size(), ' ');
    std::string untrusted = feed;
    untrusted[untrusted.find("\"signature") + 14] ^= 1;
    // A step without a reason expects no "because" line, either since the check succeeded or since
    // the reason is the same as last time.
    struct Step {
        std::optional<Served> answer;  // none: the server's 404
        std::optional<std::string> reason;
    };
    const std::string not_found = "curl exit 22 (the server answered with an error), HTTP status 404";
    // The order is the point of the table: each repeat is silent, each change speaks, and the good
    // feed in between makes the final 404 news again although that reason was told at the start.
    const Step steps[] = {
        { std::nullopt, not_found },
        { std::nullopt, std::nullopt },
        { Served { oversized }, "the feed is larger than 65536 bytes" },
        { Served { oversized }, std::nullopt },
        { Served { "", 60 }, "curl exit 60 (the server's certificate is not trusted)" },
        { Served { untrusted }, "feed refused (signature)" },
        { Served { feed }, std::nullopt },
        { std::nullopt, not_found },
    };
    UpdateSchedule schedule;
    for (const Step& step : steps) {
        if (step.answer)
            served[feed_url()] = *step.answer;
        else
            served.erase(feed_url());
        // A new capture per step, so the count below covers one pass only.
        LogCapture log;
        wall = schedule.due;
        run_update_pass(schedule);
        std::vector<std::string> lines = log.lines();
        auto reasons = std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("update: check failed because "); });
        EXPECT_EQ(reasons, step.reason ? 1 : 0) << ::testing::PrintToString(lines);
        if (step.reason) {
            EXPECT_TRUE(log.contains("update: check failed because " + *step.reason)) << ::testing::PrintToString(lines);
        }
        // The schedule's own line stays at every failure.
        EXPECT_EQ(log.contains_prefix("update: no answer, next in "), step.answer.value_or(Served {}).body != feed);
    }
}

TEST(UpdateKeyRule, RootKeysDecideTheCheckAndBundleKeysWithATeamTheDownload)
{
    struct Case {
        UpdateKeys keys;
        UpdateReach reach;
    };
    // Without feed root keys nothing else counts. With them, installing needs both bundle keys and
    // a well-formed team id: the lower-case id is as good as none and leaves Announce.
    const Case cases[] = {
        { { false, false, "" }, UpdateReach::NoCheck },
        { { false, true, "TEAM123456" }, UpdateReach::NoCheck },
        { { true, false, "" }, UpdateReach::Announce },
        { { true, false, "TEAM123456" }, UpdateReach::Announce },
        { { true, true, "" }, UpdateReach::Announce },
        { { true, true, "team123456" }, UpdateReach::Announce },
        { { true, true, "TEAM123456" }, UpdateReach::Install },
    };
    for (const Case& c : cases)
        EXPECT_EQ(update_reach(c.keys), c.reach) << c.keys.feed_root_keys << c.keys.bundle_keys << c.keys.team_id;
    // This test program is built with every key and a team id.
    EXPECT_EQ(update_reach(compiled_update_keys()), UpdateReach::Install);
}

TEST_F(UpdateCheck, ABuildWithoutFeedKeysNeverChecksAndSaysSoOnce)
{
    // Only the feed keys are taken away; the other keys keep their compiled values, so the refusal
    // to check must come from this one.
    update_tools().keys.feed_root_keys = false;
    served[feed_url()] = { signed_payload(R"({"schema":1})") };
    UpdateSchedule schedule;
    schedule.due = wall - 1;
    run_update_pass(schedule);
    run_update_pass(schedule);
    // The first two passes cover a due schedule, this one a request by the user; neither may reach
    // curl.
    check_now = true;
    run_update_pass(schedule);
    EXPECT_TRUE(requests.empty());
    // A check the user asked for ends at once, as failed.
    EXPECT_EQ(update_status().kind, UpdateStatusKind::Failed);
    std::string log = log_text();
    const std::string line = "update: this build has no feed keys, so it never checks for updates";
    size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos);
    // Three passes ran, but NO_FEED_KEYS_TOLD allows the line once, so a second search past the
    // first hit finds nothing.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
    EXPECT_EQ(log.find("update: check ("), std::string::npos);
}

TEST_F(UpdateCheck, ABuildWithoutBundleKeysOrTeamAnnouncesAndNeverDownloads)
{
    // A copy that could install: in the Applications folder of the home, writable.
    const std::string executable = home.path() + "/Applications/Tovrin.app/Contents/MacOS/Tovrin";
    // With the copy itself installable, the keys are the only thing left that can block the
    // download.
    update_tools().install_facts = test::installable_copy(executable, home.path());
    const std::string zip_url = "https://example.org/1.2.5.zip";
    struct Case {
        const char* name;
        UpdateKeys keys;
        // Whether the archive's URL must show up among the requests.
        bool downloads;
    };
    const Case cases[] = {
        { "every key", { true, true, "TEAM123456" }, true },
        { "no bundle keys", { true, false, "TEAM123456" }, false },
        { "no team", { true, true, "" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        // Clears the status and release of the case before, so an Available status seen below was
        // set by this case.
        reset_update_state_for_test();
        update_tools().keys = c.keys;
        served[feed_url()] = { signed_payload(test::release_payload("1.2.5", std::string(64, 'b'), 10)) };
        EXPECT_TRUE(check_for_update(false));
        // The archive is not served, so the download itself fails with the 404. The attempt is
        // what counts here, and serve() records it before answering.
        bool fetched_zip = std::any_of(requests.begin(), requests.end(), [&](const ChildRequest& request) { return request.arguments.back() == zip_url; });
        EXPECT_EQ(fetched_zip, c.downloads);
        if (!c.downloads) {
            EXPECT_EQ(update_status(), (UpdateStatus { UpdateStatusKind::Available, "1.2.5" }));
            EXPECT_NE(log_text().find("update: 1.2.5 notify only (this build only tells)"), std::string::npos);
        }
    }
}

TEST_F(UpdateCheck, UnpackingTakesNoOptionsFromTheUsersEnvironment)
{
    // An archive whose one entry climbs out of the folder it is unpacked into.
    const std::string made = home.path() + "/made/sub";
    fs::create_directories(made);
    std::ofstream(home.path() + "/made/escaped.txt") << "out";
    const std::string archive = home.path() + "/hostile.zip";
    // "-P" tells bsdtar to leave path names as given, so the entry is stored as "../escaped.txt".
    ChildRequest zip { "/usr/bin/bsdtar", { "-P", "--format", "zip", "-c", "-f", archive, "-C", made, "../escaped.txt" } };
    ASSERT_TRUE(run_child(zip).succeeded());
    // The real runner, since the case depends on what environment an actual child process
    // receives.
    staging_tools().runner = run_child;

    // "-:" from UNZIP would let unzip keep the "../".
    ::setenv("UNZIP", "-:", 1);
    const std::string check_folder = home.path() + "/unpack/check";
    unpack_update(archive, check_folder, DEFAULT_UNPACKED_BOUND);
    ::unsetenv("UNZIP");
    // Had the "../" been kept, the entry would have landed here, one level above the check folder.
    EXPECT_FALSE(fs::exists(home.path() + "/unpack/escaped.txt"));
    // Looks at everything under the parent as well, so an escape under some other name is caught
    // too.
    for (const auto& entry : fs::recursive_directory_iterator(home.path() + "/unpack"))
        EXPECT_TRUE(entry.path().string().starts_with(check_folder)) << entry.path();
}

TEST_F(UpdateCheck, UpdatesOffSkipsTheScheduleButNotAManualCheck)
{
    {
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        // Written through the settings file, because run_update_pass loads the settings anew each
        // time the schedule is due.
        settings.updates = false;
        write_settings(settings);
    }
    UpdateSchedule schedule;
    schedule.due = wall - 1;
    run_update_pass(schedule);
    EXPECT_TRUE(requests.empty());
    // The schedule is still due, but the switch holds back only the scheduled check; the request
    // then goes through the wait.
    check_now = true;
    run_update_pass(schedule);
    EXPECT_EQ(requests.size(), 1u);
    // Nothing is served, so the manual check fails and the schedule takes the first retry delay: a
    // manual check plans the next one like any other.
    EXPECT_EQ(schedule.due - wall, 3600.0);
}

TEST_F(UpdateCheck, AClockSetBackRunsTheCheckAtOnce)
{
    UpdateSchedule schedule;
    // Two days are 172800 s, beyond CLOCK_SET_BACK_SECONDS of 90000. No delay is longer than a
    // day, so only a clock that moved back explains such a distance.
    schedule.due = wall + 2 * 86400;
    run_update_pass(schedule);
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(UpdateCheck, StagingChecksTheArchiveAndReusesAStagedOne)
{
    std::string source = home.path() + "/source";
    testing::make_signed_bundle(source, {});
    std::string archive = home.path() + "/1.2.5.zip";
    // "-a" lets bsdtar choose the zip format from the archive's suffix.
    ChildRequest zip { "/usr/bin/bsdtar", { "-a", "-c", "-f", archive, "-C", source, "." } };
    ASSERT_TRUE(run_child(zip).succeeded());
    std::string bytes = read_whole_file(archive).value();
    Download download = make_download("https://example.org/1.2.5.zip", sha256_hex(bytes), bytes.size());
    // Unpacking runs real tools while the download still goes to serve(): the two use separate
    // runners.
    staging_tools().runner = run_child;

    served["https://example.org/1.2.5.zip"] = { bytes };
    EXPECT_EQ(stage_archive("1.2.5", download), std::nullopt);
    EXPECT_EQ(read_whole_file(staged_zip_path("1.2.5")), bytes);
    // The check folder serves only for the signature check and must not outlive it.
    EXPECT_FALSE(fs::exists(update_dir() + "/check-1.2.5"));
    size_t fetches = requests.size();
    EXPECT_EQ(stage_archive("1.2.5", download), std::nullopt);
    // The second call finds the staged archive with a matching digest and returns before any
    // fetch.
    EXPECT_EQ(requests.size(), fetches);

    // A tampered archive is refused before it is unpacked.
    fs::remove(staged_zip_path("1.2.5"));
    std::string tampered = bytes;
    // One flipped bit keeps the size as declared, so the digest is what has to refuse it.
    tampered[tampered.size() / 2] ^= 1;
    served["https://example.org/1.2.5.zip"] = { tampered };
    EXPECT_EQ(stage_archive("1.2.5", download), "sha256");
    EXPECT_FALSE(fs::exists(update_dir() + "/1.2.5.zip.part"));
    EXPECT_FALSE(fs::exists(update_dir() + "/check-1.2.5"));

    // Curl's codes for an HTTP error, a timeout and a file over the size limit. serve() still
    // creates an empty part file each time, so the case also shows that it is removed.
    for (int exit_status : { 22, 28, 63 }) {
        served["https://example.org/1.2.5.zip"] = { "", exit_status };
        std::optional<std::string> error = stage_archive("1.2.5", download);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with("download: ")) << *error;
        EXPECT_FALSE(fs::exists(update_dir() + "/1.2.5.zip.part"));
    }
}

// A system that refuses another thread (too many threads, no memory) takes
// away the update checks and nothing else: the start-up is told and goes on.
TEST_F(UpdateCheck, AThreadTheSystemRefusesLeavesTheLaunchGoingWithoutChecks)
{
    std::vector<std::string> names;
    std::vector<std::function<void()>> bodies;
    LogCapture log;
    // The starter throws as std::thread does when the system has no room for another thread;
    // start_update_thread must catch it and return false.
    EXPECT_FALSE(start_update_thread([&](const char* name, std::function<void()>) {
        names.emplace_back(name);
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
    }));
    EXPECT_TRUE(log.contains_prefix("update: thread not started ("));
    // Nor does the launch check in the thread's place: nothing was fetched.
    EXPECT_TRUE(requests.empty());

    // A thread that did start is started once only.
    ThreadStarter record = [&](const char* name, std::function<void()> body) {
        names.emplace_back(name);
        // The body is kept but not run: it would loop until the program ends.
        bodies.push_back(std::move(body));
    };
    // The refused start left `started` false, so this call tries again; the next one returns true
    // without calling the starter. That makes two names, one refused and one started, but a single
    // body. reset_update_thread_for_test does not clear the flag, so the refusal has to come
    // first.
    EXPECT_TRUE(start_update_thread(record));
    EXPECT_TRUE(start_update_thread(record));
    EXPECT_EQ(names, (std::vector<std::string> { "update", "update" }));
    EXPECT_EQ(bodies.size(), 1u);
}

}
}
