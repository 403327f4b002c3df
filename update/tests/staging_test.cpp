// The checks a downloaded update passes: digest, unpacking, the signed
// manifest in its order of tests, and finding the running bundle.

#include "update/staging.h"

#include "base/paths.h"
#include "update/bundle_manifest.h"
#include "update/tests/bundle_signer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::BundleSpec;
using testing::make_signed_bundle;

void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Staging : public ::testing::Test {
protected:
    std::string folder(std::string_view name)
    {
        std::string path = home.path() + "/" + std::string(name);
        fs::create_directories(path);
        return path;
    }
    // Zips a folder's contents with the system's zip through the runner's
    // stand-in: the tests make archives with unzip's sibling tool.
    std::string zip_folder(const std::string& source, std::string_view name)
    {
        std::string archive = home.path() + "/" + std::string(name);
        ChildRequest request;
        request.program = "/usr/bin/bsdtar";
        request.arguments = { "-a", "-c", "-f", archive, "-C", source, "." };
        EXPECT_TRUE(run_child(request).succeeded()) << "bsdtar";
        return archive;
    }

    TemporaryHome home;
};

TEST_F(Staging, DigestChecksSizeThenSha256)
{
    std::string path = folder("d") + "/a.zip";
    write_file(path, "archive bytes");
    Download download = make_download("https://example.com/a.zip", sha256_hex(std::string_view("archive bytes")), 13);
    EXPECT_EQ(check_file_digest(path, download), std::nullopt);
    write_file(path, "archive byte");
    EXPECT_EQ(check_file_digest(path, download), "size");
    write_file(path, "archive bytez");
    EXPECT_EQ(check_file_digest(path, download), "sha256");
    EXPECT_EQ(check_file_digest(path + ".missing", download), "unreadable");
}

TEST_F(Staging, UnpackFindsExactlyOneBundle)
{
    struct Case {
        std::string name;
        std::function<void(const std::string&)> fill;
        bool accepted;
    };
    const Case cases[] = {
        { "bundle", [](const std::string& root) { make_signed_bundle(root, {}); }, true },
        { "hidden entry beside it", [](const std::string& root) {
             make_signed_bundle(root, {});
             write_file(fs::path(root) / ".DS_Store", "x");
         }, true },
        { "readme beside it", [](const std::string& root) {
             make_signed_bundle(root, {});
             write_file(fs::path(root) / "README", "x");
         }, false },
        { "no executable", [](const std::string& root) { fs::create_directories(fs::path(root) / "Tovrin.app/Contents/MacOS"); }, false },
        { "executable is a folder", [](const std::string& root) { fs::create_directories(fs::path(root) / "Tovrin.app/Contents/MacOS/Tovrin"); }, false },
        { "upper-case extension", [](const std::string& root) {
             make_signed_bundle(root, {});
             fs::rename(fs::path(root) / "Tovrin.app", fs::path(root) / "Tovrin.APP");
         }, false },
    };
    int index = 0;
    for (const Case& test : cases) {
        std::string source = folder("source" + std::to_string(index));
        test.fill(source);
        std::string archive = zip_folder(source, "case" + std::to_string(index) + ".zip");
        UnpackResult result = unpack_update(archive, home.path() + "/check-" + std::to_string(index));
        if (test.accepted) {
            ASSERT_TRUE(result.app_path) << test.name << ": " << result.error;
            EXPECT_EQ(fs::path(*result.app_path).filename(), "Tovrin.app");
        } else {
            EXPECT_FALSE(result.app_path) << test.name;
            EXPECT_EQ(result.error, "not one Tovrin.app in the zip") << test.name;
        }
        ++index;
    }
    std::string broken = folder("broken") + "/broken.zip";
    write_file(broken, "not a zip at all");
    EXPECT_EQ(unpack_update(broken, home.path() + "/check-broken").error, "unpack");
}

TEST_F(Staging, BundleChecksRunInOrder)
{
    struct Case {
        std::string name;
        BundleSpec spec;
        std::function<void(const std::string&)> tamper;
        std::optional<std::string> expected;
    };
    BundleSpec good;
    BundleSpec other_team = good;
    other_team.team = "OTHER12345";
    BundleSpec bad_team = good;
    bad_team.team = "lower";
    BundleSpec other_identifier = good;
    other_identifier.identifier = "com.example.Other";
    BundleSpec unsigned_by_us = good;
    unsigned_by_us.signing_seed = testing::OTHER_SEED;
    BundleSpec not_notarized = good;
    not_notarized.notarize = false;
    BundleSpec wrong_notary = good;
    wrong_notary.notary_seed = testing::OTHER_SEED;
    BundleSpec trailing_blank = good;
    trailing_blank.version = "1.2.5 ";
    BundleSpec other_version = good;
    other_version.version = "1.2.6";
    const Case cases[] = {
        { "good", good, nullptr, std::nullopt },
        { "signed by another key", unsigned_by_us, nullptr, "signature" },
        { "a file changed after signing", good, [](const std::string& bundle) { write_file(fs::path(bundle) / "Contents/MacOS/Tovrin", "evil"); }, "signature" },
        { "a file added after signing", good, [](const std::string& bundle) { write_file(fs::path(bundle) / "Contents/Resources/extra", "x"); }, "signature" },
        { "a symbolic link added", good, [](const std::string& bundle) { fs::create_symlink("/etc/passwd", fs::path(bundle) / "Contents/Resources/link"); }, "signature" },
        { "no manifest", good, [](const std::string& bundle) { fs::remove(fs::path(bundle) / "Contents/_CodeSignature/manifest"); }, "signature" },
        { "another team", other_team, nullptr, "requirement (team TEAM123456, identifier app.tovrin.Tovrin) not met: found team OTHER12345, identifier app.tovrin.Tovrin" },
        { "a malformed team", bad_team, nullptr, "requirement (team TEAM123456, identifier app.tovrin.Tovrin) not met: found team none, identifier app.tovrin.Tovrin" },
        { "another identifier", other_identifier, nullptr, "requirement (team TEAM123456, identifier app.tovrin.Tovrin) not met: found team TEAM123456, identifier com.example.Other" },
        { "not notarised", not_notarized, nullptr, "notarization" },
        { "notarised by someone else", wrong_notary, nullptr, "notarization" },
        { "version with a trailing blank", trailing_blank, nullptr, std::nullopt },
        { "another version", other_version, nullptr, "version 1.2.6" },
    };
    int index = 0;
    for (const Case& test : cases) {
        std::string bundle = make_signed_bundle(folder("bundle" + std::to_string(index++)), test.spec);
        if (test.tamper)
            test.tamper(bundle);
        EXPECT_EQ(verify_app_signature(bundle, "1.2.5"), test.expected) << test.name;
    }
    std::string no_version = make_signed_bundle(folder("no-version"), good);
    write_file(fs::path(no_version) / "Contents/Info.plist", "<plist><dict></dict></plist>");
    testing::sign_bundle(no_version, good);
    EXPECT_EQ(verify_app_signature(no_version, "1.2.5"), "version ");
}

TEST(InfoPlist, ReadsTheShortVersionString)
{
    EXPECT_EQ(info_plist_short_version(testing::info_plist_text("1.3.0")), "1.3.0");
    EXPECT_EQ(info_plist_short_version("<key>CFBundleShortVersionString</key>\n  <string>1&amp;2</string>"), "1&2");
    EXPECT_EQ(info_plist_short_version("<key>CFBundleVersion</key><string>7</string>"), "");
}

TEST(BundleManifest, RefusesPathsThatLeaveTheBundle)
{
    std::string digest(64, 'a');
    EXPECT_TRUE(parse_manifest("identifier=x\nteam=y\nfile=" + digest + " Contents/a\n"));
    EXPECT_FALSE(parse_manifest("identifier=x\nteam=y\nfile=" + digest + " ../a\n"));
    EXPECT_FALSE(parse_manifest("identifier=x\nteam=y\nfile=" + digest + " /etc/a\n"));
    EXPECT_FALSE(parse_manifest("identifier=x\nteam=y\nfile=" + digest + " Contents/a\nfile=" + digest + " Contents/a\n"));
    EXPECT_FALSE(parse_manifest("identifier=x\nfile=" + digest + " a\n"));
}

}
}
