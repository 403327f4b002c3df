// End-to-end: the whole application on the test desktop, as the README's run
// command starts it, with every worker it has: the renderer and the render
// thread with snow and a tree, the status icon in the tray, the weather thread
// (a typed city and its forecast from the loopback HTTPS server), the motion
// client (a sensor helper played by this test on a socket of its own) and the
// update thread (a signed feed from the same server). It is quit from the
// status menu and must end with status 0.

#include "platform/linux/tests/x_test_support.h"
#include "render/tests/png_decode.h"
#include "tests/e2e_support.h"
#include "tests/https_server/https_test_server.h"
#include "tests/overlay_pixels.h"
#include "tests/status_icon_support.h"
#include "update/tests/feed_signer.h"
#include "weather/tests/forecast_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tovrin::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* FORECAST_PATH = "/weatherapi/locationforecast/2.0/complete";
constexpr const char* GEOCODER_PATH = "/search";
constexpr const char* FEED_PATH = "/updates/v1.json";

// The helper's 64-byte lines: the text padded with blanks and a line feed.
std::string sensor_line(std::string_view text)
{
    std::string line(text);
    line.resize(63, ' ');
    return line + "\n";
}

// A stand-in for the sensor helper: listens on `root`/sensord.sock (the test
// copy's helper route), with the helper's installed files under `root`; to
// every client it says hello and then sends a sample every 50 ms, one of
// them a bump, until the client goes away.
class FakeSensor {
public:
    explicit FakeSensor(fs::path root)
        : root_(std::move(root))
    {
        fs::create_directories(root_ / "usr/local/libexec");
        fs::create_directories(root_ / "etc/systemd/system");
        std::ofstream(root_ / "usr/local/libexec/app.tovrin.sensord") << "stand-in\n";
        std::ofstream(root_ / "etc/systemd/system/app.tovrin.sensord.socket") << "[Socket]\n";
        std::string path = (root_ / "sensord.sock").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (path.size() < sizeof address.sun_path)
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        listening_ = listener_ >= 0 && path.size() < sizeof address.sun_path
            && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 4) == 0;
        if (listening_)
            thread_ = std::thread([this] { serve(); });
    }
    ~FakeSensor()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    bool listening() const { return listening_; }
    int clients() const { return clients_.load(); }
    // Clients that went away after they had been sent at least one sample.
    int clients_gone() const { return clients_gone_.load(); }

private:
    void serve()
    {
        while (!stop_.load()) {
            pollfd waiting { listener_, POLLIN, 0 };
            if (::poll(&waiting, 1, 100) != 1)
                continue;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            clients_.fetch_add(1);
            talk_to(client);
            ::close(client);
        }
    }

    void talk_to(int client)
    {
        if (!send_line(client, "V 1 1.2.4"))
            return;
        bool sampled = false;
        for (int index = 0; !stop_.load(); ++index) {
            // Lid at 90 degrees and level; the twentieth sample is a bump to the side.
            bool bump = index == 19;
            if (!send_line(client, bump ? "S 90 -600 0 -800 0 0 900" : "S 90 0 0 -1000 0 0 0")) {
                if (sampled)
                    clients_gone_.fetch_add(1);
                return;
            }
            sampled = true;
            std::this_thread::sleep_for(50ms);
        }
    }

    static bool send_line(int client, std::string_view text)
    {
        std::string line = sensor_line(text);
        return ::send(client, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }

    fs::path root_;
    int listener_ { -1 };
    bool listening_ { false };
    std::atomic<bool> stop_ { false };
    std::atomic<int> clients_ { 0 };
    std::atomic<int> clients_gone_ { 0 };
    std::thread thread_;
};

struct RootPicture {
    testing::DecodedPng png;
    const uint8_t* at(int64_t x, int64_t y) const { return &png.rgba[static_cast<size_t>((y * png.width + x) * 4)]; }
};

class WholeApplication : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server_.start(error)) << error;
        ASSERT_TRUE(sensor_.listening()) << "the stand-in sensor helper could not listen";
        ASSERT_TRUE(desktop_.start(error)) << error;
        display_ = TestDisplay::open(desktop_.display());
        ASSERT_TRUE(display_);
        ASSERT_TRUE(display_->compositor_running());
    }

    void TearDown() override
    {
        if (display_)
            keep_what_failed(desktop_, *display_, tovrin_);
        tovrin_.stop_after_test(HasFailure());
        display_.reset();
        desktop_.stop();
    }

    bool logged(std::string_view text) const { return tovrin_.log_text().find(text) != std::string::npos; }

    // Waits for a log line that holds `text`; generous, the machine may be busy.
    bool wait_for_line(std::string_view text, std::chrono::milliseconds timeout = 90s)
    {
        return tovrin_.wait_for_line(text, timeout);
    }

    std::optional<RootPicture> root_picture(const std::string& name)
    {
        std::string path = desktop_.screenshot(name);
        if (path.empty())
            return std::nullopt;
        std::optional<testing::DecodedPng> png = testing::decode_png(testing::read_file_bytes(path));
        if (!png)
            return std::nullopt;
        return RootPicture { std::move(*png) };
    }

    testing::HttpsTestServer server_;
    ScratchFolder helper_root_ { "tovrin-e2e-helper" };
    FakeSensor sensor_ { helper_root_.path() };
    ScratchFolder state_ { "tovrin-e2e-desktop" };
    ScratchFolder home_ { "tovrin-e2e-home" };
    TestDesktop desktop_ { state_.path() };
    std::unique_ptr<TestDisplay> display_;
    TovrinProcess tovrin_;
};

// Bright, nearly grey pixels: snow on the dark desktop, the dark blue xterms and the panel.
bool snow_white(const uint8_t* pixel) { return pixel[0] > 190 && pixel[1] > 190 && pixel[2] > 190; }

TEST_F(WholeApplication, RunsEveryWorkerShowsSnowATreeAndTheIconAndQuitsFromTheMenuWithStatusZero)
{
    // The services the workers ask: the city, its forecast (heavy snow) and a
    // signed feed whose release is older than any build.
    server_.add_fixture(GEOCODER_PATH, R"([{"lat":"59.91","lon":"10.75","address":{"city":"Oslo","country":"Norway"}}])");
    testing::Entry heavy;
    heavy.symbol_code = "heavysnow";
    heavy.precipitation = "3.0";
    server_.add_fixture(FORECAST_PATH, testing::answer_with(heavy));
    std::string payload = R"({"schema":1,"release":{"version":"0.0.1","notes":{"en":"Old snow"},)"
                          R"("platforms":{"linux":{"url":"https://updates.tovrin.app/tovrin-0.0.1.tar","sha256":")"
        + std::string(64, '0') + R"(","size":1}}}})";
    server_.add_fixture(FEED_PATH, test::signed_feed(payload, { test::test_key(test::PAYLOAD_ROOT_SEED) }));

    std::optional<RootPicture> before = root_picture("e2e-whole-app-before.png");
    ASSERT_TRUE(before);

    // What tools/run.sh gives the program, and the settings that switch on
    // the tree, the weather for a typed city and the motion sensor.
    std::vector<std::string> environment = server_.environment();
    environment.push_back("TOVRIN_TEST_HELPER_ROOT=" + helper_root_.path().string());
    for (const char* proxy : { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" })
        environment.push_back(std::string(proxy) + "=");
    environment.push_back("NO_PROXY=127.0.0.1");
    // No session bus (start_program's default), whatever the machine has.
    ASSERT_TRUE(tovrin_.start_program(TOVRIN_WHOLE_APP_COPY, desktop_.display(), home_.path(), {},
        { "welcomed=1", "snowing=1", "intensity=2", "tree=1", "auto=1", "place=city", "city=Oslo", "motion=1", "updates=1" },
        environment));

    // The renderer has started and the render thread draws.
    ASSERT_TRUE(wait_for_line("] start v")) << "the renderer did not start";
    ASSERT_TRUE(wait_for_line("] first 5s: renderer=")) << "the render thread drew no frames";

    // The status icon sits in the tray.
    std::optional<std::pair<int64_t, int64_t>> icon;
    ASSERT_TRUE(poll_until([&] { return (icon = find_status_icon(desktop_)).has_value(); }, 60s)) << "no status icon in the tray";

    // The weather thread: the typed city is found and its forecast fetched.
    EXPECT_TRUE(wait_for_line("] weather: city found"));
    EXPECT_TRUE(wait_for_line("] weather: asked, got an answer"));
    // The motion client: connected to the helper and feeling its bump.
    EXPECT_TRUE(wait_for_line("] motion: helper connected"));
    EXPECT_TRUE(wait_for_line("] motion: jolt ("));
    EXPECT_GE(sensor_.clients(), 1);
    // The update thread's first check comes 30 s after the start.
    EXPECT_TRUE(wait_for_line("] update: check (", 120s));
    EXPECT_TRUE(wait_for_line("] update: up to date ("));

    // The tree stands at the right on the ground: its needles are opaque and green.
    std::vector<uint64_t> overlays;
    for (uint64_t window : display_->top_levels_of_class("Tovrin"))
        if (std::optional<XRect> frame = display_->frame_of(window); frame && frame->width >= 1900)
            overlays.push_back(window);
    ASSERT_FALSE(overlays.empty()) << "no overlay window";
    int64_t needles = 0;
    auto count_needles = [&] {
        needles = tree_needles(*display_, overlays.front()).count;
        return needles > 2000;
    };
    EXPECT_TRUE(poll_until(count_needles, 30s, 250ms)) << "no tree on the overlay (" << needles << " needle pixels)";

    // Snow in the root screenshot: white pixels where the desktop had none.
    int64_t snow = 0;
    auto count_snow = [&] {
        std::optional<RootPicture> after = root_picture("e2e-whole-app.png");
        if (!after || after->png.width != before->png.width || after->png.height != before->png.height)
            return false;
        snow = 0;
        for (int64_t y = 0; y < after->png.height; ++y)
            for (int64_t x = 0; x < after->png.width; ++x)
                if (snow_white(after->at(x, y)) && !snow_white(before->at(x, y)))
                    ++snow;
        return snow > 5000;
    };
    EXPECT_TRUE(poll_until(count_snow, 60s, 1s)) << "little snow in the root screenshot (" << snow << " white pixels)";

    // Quit from the status menu: up from the top of the menu is its last item,
    // "Quit Tovrin". A menu that lost the keys on a busy machine is opened again.
    bool ended = false;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        ASSERT_TRUE(open_status_menu(*display_, desktop_, *icon)) << "the status menu did not open";
        ASSERT_EQ(desktop_.xdotool({ "key", "Up", "Return" }), 0);
        ended = poll_until([&] { return !tovrin_.running(); }, 20s);
        // Once it has quit, it only needs time to end.
        if (!ended && logged("] quit\n"))
            ended = poll_until([&] { return !tovrin_.running(); }, 60s);
    }
    EXPECT_TRUE(ended) << "tovrin did not end";
    EXPECT_EQ(tovrin_.exit_status(), std::optional<int>(0));
    EXPECT_TRUE(logged("] quit\n"));
    // The show socket went with it.
    EXPECT_FALSE(fs::exists(home_.path() / "Library" / "Application Support" / "Tovrin" / "tovrin.socket"));
    // The motion client's session ended with the process.
    EXPECT_TRUE(poll_until([&] { return sensor_.clients_gone() >= 1; }, 10s)) << "the helper's client never went away";
}

}
}
