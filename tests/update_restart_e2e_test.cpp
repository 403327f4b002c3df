// The update notice's "Restart to update" pressed with the mouse on the test
// desktop: a 1.2.4 bundle in a temporary home, started as a user starts it,
// finds 1.2.5 in a signed feed on the loopback HTTPS server, stages it and
// tells the user in its notice; the press installs it and the new copy
// answers. Nothing but the program's own start-up connects the button.

#include "base/file_io.h"
#include "tests/e2e_support.h"
#include "tests/https_server/https_test_server.h"
#include "update/feed.h"
#include "update/install.h"
#include "update/tests/bundle_signer.h"
#include "update/tests/feed_signer.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <thread>

namespace tovrin::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The decimal number that follows the last occurrence of `prefix`; empty when there is none.
std::string number_after_last(const std::string& text, std::string_view prefix)
{
    size_t at = text.rfind(prefix);
    if (at == std::string::npos)
        return {};
    at += prefix.size();
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return text.substr(at, end - at);
}

class RestartToUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(desktop_.start(error)) << error;
        // The notice as the toolkit tests have it.
        pin_gtk_appearance(config_.path());
        ASSERT_TRUE(server_.start(error)) << error;
        bundle_ = (home_.path() / "Applications" / "Tovrin.app").string();
        executable_ = bundle_ + "/Contents/MacOS/Tovrin";
    }
    void TearDown() override
    {
        tovrin_.stop_after_test(HasFailure());
        // The new copy was started by the old one, not by this test.
        for (const std::string& path : { executable_, bundle_sibling_path(bundle_, "old") + "/Contents/MacOS/Tovrin" })
            kill_processes_running(path);
        desktop_.stop();
    }

    // The signed 1.2.5 bundle as a zip, and a signed feed announcing it.
    void publish_release()
    {
        testing::BundleSpec spec;
        spec.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
        spec.resources_source = (fs::path(TOVRIN_SOURCE_DIR) / "assets").string();
        testing::ReleaseFiles release = testing::make_release(
            (home_.path() / "release").string(), (home_.path() / "1.2.5.zip").string(), spec, test::PAYLOAD_ROOT_SEED);
        ASSERT_FALSE(release.zip.empty());
        server_.add_fixture("/1.2.5.zip", release.zip);
        server_.add_fixture("/updates/v1.json", release.feed);
    }


    // The X window and client area of the notice panel the log names last.
    std::optional<std::pair<std::string, std::array<int, 4>>> notice_panel() const
    {
        const std::string log = tovrin_.log_text();
        const std::string last = number_after_last(log, "ui: notice panel #");
        std::optional<WindowGeometry> geometry = desktop_.window_geometry(last);
        if (!geometry)
            return std::nullopt;
        return std::pair { last, std::array<int, 4> { geometry->x, geometry->y, geometry->width, geometry->height } };
    }

    ScratchFolder state_ { "tovrin-e2e-desktop" };
    ScratchFolder home_ { "tovrin-e2e-home" };
    ScratchFolder config_ { "tovrin-e2e-config" };
    TestDesktop desktop_ { state_.path() };
    testing::HttpsTestServer server_;
    TovrinProcess tovrin_;
    std::string bundle_;
    std::string executable_;
};

TEST_F(RestartToUpdate, TheNoticesButtonInstallsTheStagedUpdateAndTheNewCopyAnswers)
{
    testing::BundleSpec installed;
    installed.version = "1.2.4";
    installed.executable_source = TOVRIN_UPDATE_COPY_1_2_4;
    installed.resources_source = (fs::path(TOVRIN_SOURCE_DIR) / "assets").string();
    testing::make_signed_bundle((home_.path() / "Applications").string(), installed);
    publish_release();

    // Welcomed already: no intro or wizard holds the notice back.
    ASSERT_TRUE(tovrin_.start_program(executable_, desktop_.display(), home_.path(), {}, { "welcomed=1", "intro=1" },
        server_.environment()));
    ASSERT_TRUE(tovrin_.wait_for_line("update: 1.2.5 downloaded, staged", 150s)) << tovrin_.log_text();
    ASSERT_TRUE(tovrin_.wait_for_line("update: notify 1.2.5 ready", 30s)) << tovrin_.log_text();
    ASSERT_TRUE(tovrin_.wait_for_line("ui: notice panel #", 10s)) << tovrin_.log_text();
    std::this_thread::sleep_for(1s);
    std::optional<std::pair<std::string, std::array<int, 4>>> panel = notice_panel();
    ASSERT_TRUE(panel) << tovrin_.log_text();
    desktop_.screenshot("update-ready-notice.png");

    // The buttons stand in a row that ends 20 points from the panel's right
    // edge and 16 above its bottom; "Restart to update" is the rightmost.
    const auto [id, box] = *panel;
    const int x = box[2] - 20 - 10;
    const int y = box[3] - 16 - 10;
    ASSERT_EQ(desktop_.xdotool({ "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1" }), 0);

    EXPECT_TRUE(tovrin_.wait_for_line("notice: restart to update", 10s)) << tovrin_.log_text();
    EXPECT_TRUE(tovrin_.wait_for_line("update: installing 1.2.5 (menu)", 20s)) << tovrin_.log_text();
    EXPECT_TRUE(tovrin_.wait_for_line("update: 1.2.4 -> 1.2.5 ok", 60s)) << tovrin_.log_text();
    EXPECT_TRUE(poll_until([&] { return !tovrin_.running(); }, 30s)) << "the old copy ends once the new one answered";
    EXPECT_EQ(tovrin_.exit_status(), 0);
    EXPECT_EQ(info_plist_short_version(read_whole_file(bundle_ + "/Contents/Info.plist").value_or("")), "1.2.5");
    EXPECT_TRUE(fs::exists(bundle_sibling_path(bundle_, "old")));
    // The new copy's shipped files came with its own bundle.
    EXPECT_EQ(read_whole_file(bundle_ + "/Contents/Resources/intro.wav"), read_whole_file((fs::path(TOVRIN_SOURCE_DIR) / "assets/intro.wav").string()));
}

}
}
