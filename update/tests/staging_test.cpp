// The checks a downloaded update passes: digest, unpacking, the signed
// manifest in its order of tests, and finding the running bundle.

#include "update/staging.h"

#include "base/paths.h"
#include "base/tests/scoped_variable.h"
#include "update/bundle_manifest.h"
#include "update/tests/bundle_signer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <fstream>

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::BundleSpec;
using testing::make_signed_bundle;

// Parent folders are made on the way, so a test can name a path several levels deep in an empty
// folder. A file already at the path is truncated, so a second write replaces its contents. The
// digest test and the tamper steps below rely on that.
void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each test gets a temporary home of its own, and folder() and zip_folder() put everything under
// it. Names therefore have to differ only within one test, which is why the loops below add an
// index to them.
class Staging : public ::testing::Test {
protected:
    // Asking twice for the same name gives the same folder with whatever it already holds, because
    // create_directories accepts one that exists.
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
        // The archive lies beside the source folder rather than in it, so it can't pack itself.
        std::string archive = home.path() + "/" + std::string(name);
        ChildRequest request;
        request.program = "/usr/bin/bsdtar";
        // "-a" chooses the archive format from the suffix, so the name passed in has to end in
        // ".zip". "-C" with "." stores paths relative to the source, which puts the bundle at the
        // top of the archive and not below the temporary home's path.
        request.arguments = { "-a", "-c", "-f", archive, "-C", source, "." };
        // An ASSERT can't be used here, since it returns without a value and this function returns
        // a string. After a failure the test goes on and shows its own errors too.
        EXPECT_TRUE(run_child(request).succeeded()) << "bsdtar";
        return archive;
    }

    TemporaryHome home;
};

// The same path is rewritten between the checks, and each version of the file is wrong in one more
// telling way, so the answers show which comparison comes first.
TEST_F(Staging, DigestChecksSizeThenSha256)
{
    std::string path = folder("d") + "/a.zip";
    write_file(path, "archive bytes");
    // "archive bytes" is 13 bytes long, which is the size given here.
    Download download = make_download("https://example.com/a.zip", sha256_hex(std::string_view("archive bytes")), 13);
    EXPECT_EQ(check_file_digest(path, download), std::nullopt);
    // With 12 bytes both the size and the hash are wrong. The answer "size" shows that the length
    // is compared before the hash.
    write_file(path, "archive byte");
    EXPECT_EQ(check_file_digest(path, download), "size");
    // Again 13 bytes, so the size passes and only the hash can tell the files apart.
    write_file(path, "archive bytez");
    EXPECT_EQ(check_file_digest(path, download), "sha256");
    EXPECT_EQ(check_file_digest(path + ".missing", download), "unreadable");
}

// Each case builds a source tree, packs it and unpacks it into a new folder. The refused cases are
// all sound archives with the wrong layout, so they must give the layout error and not the
// "unpack" error of a broken archive.
TEST_F(Staging, UnpackFindsExactlyOneBundle)
{
    struct Case {
        std::string name;
        std::function<void(const std::string&)> fill;
        bool accepted;
    };
    // Entries whose names start with a dot are tolerated beside the bundle, but a visible one such
    // as README makes the archive ambiguous and is refused. The executable must be there as a
    // file: a folder with its name doesn't count.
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
             // Everything but the case of the extension is right here, so the refusal shows that
             // the bundle's name is compared exactly.
             fs::rename(fs::path(root) / "Tovrin.app", fs::path(root) / "Tovrin.APP");
         }, false },
    };
    int index = 0;
    for (const Case& test : cases) {
        std::string source = folder("source" + std::to_string(index));
        test.fill(source);
        std::string archive = zip_folder(source, "case" + std::to_string(index) + ".zip");
        UnpackResult result = unpack_update(archive, home.path() + "/check-" + std::to_string(index), DEFAULT_UNPACKED_BOUND);
        if (test.accepted) {
            // This has to be an ASSERT, because the next line dereferences the path.
            ASSERT_TRUE(result.app_path) << test.name << ": " << result.error;
            EXPECT_EQ(fs::path(*result.app_path).filename(), "Tovrin.app");
        } else {
            EXPECT_FALSE(result.app_path) << test.name;
            EXPECT_EQ(result.error, "not one Tovrin.app in the zip") << test.name;
        }
        ++index;
    }
    // The file has the right suffix but no zip structure, so it fails before there is a layout to
    // judge.
    std::string broken = folder("broken") + "/broken.zip";
    write_file(broken, "not a zip at all");
    EXPECT_EQ(unpack_update(broken, home.path() + "/check-broken", DEFAULT_UNPACKED_BOUND).error, "unpack");
}

// One bundle is signed for each case, changed if the case asks for it, and then verified as
// version 1.2.5. The expected text tells which check refused it: signature, requirement,
// notarization or version. No text at all means the bundle passed.
TEST_F(Staging, BundleChecksRunInOrder)
{
    struct Case {
        std::string name;
        BundleSpec spec;
        // Runs after signing, so its change is one the signed manifest doesn't know. A null
        // function leaves the bundle as it was signed.
        std::function<void(const std::string&)> tamper;
        std::optional<std::string> expected;
    };
    // The default specification passes every check. The others copy it and change one field, so an
    // error can come from that field alone.
    BundleSpec good;
    BundleSpec other_team = good;
    other_team.team = "OTHER12345";
    BundleSpec bad_team = good;
    // A team of the wrong form is reported as "none", while the well-formed OTHER12345 is quoted
    // in the message. The two cases together keep that difference.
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
    // Blanks at the end of the bundle's version are ignored in the comparison, so "1.2.5 " still
    // matches "1.2.5".
    trailing_blank.version = "1.2.5 ";
    BundleSpec other_version = good;
    // Properly signed and notarised, but not the version that was asked for. The error names the
    // version found, 1.2.6.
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
        // Calling an empty std::function would throw, so the cases without a change are skipped
        // here.
        if (test.tamper)
            test.tamper(bundle);
        EXPECT_EQ(verify_app_signature(bundle, "1.2.5"), test.expected) << test.name;
    }
    std::string no_version = make_signed_bundle(folder("no-version"), good);
    // This replaces a file after signing, which by itself would end in "signature". The bundle is
    // signed again below so that verification gets as far as the version.
    write_file(fs::path(no_version) / "Contents/Info.plist", "<plist><dict></dict></plist>");
    testing::sign_bundle(no_version, good);
    // The version found is empty, so nothing follows the blank after "version".
    EXPECT_EQ(verify_app_signature(no_version, "1.2.5"), "version ");
}

// These bundles carry extra entries or links around the signed manifest. All of them still unpack
// as one Tovrin.app, so it is the signature check that has to refuse them.
TEST_F(Staging, TheManifestFolderHoldsOnlyTheManifestAndItsSignaturesAndNoLinkPointsIntoIt)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> tamper;
    };
    const Case cases[] = {
        { "an unlisted executable in the manifest folder", [](const fs::path& bundle) {
             write_file(bundle / "Contents/_CodeSignature/run.sh", "#!/bin/sh\nexit 0\n");
             // The add option keeps the permission bits the file already has and only makes it
             // executable for its owner.
             fs::permissions(bundle / "Contents/_CodeSignature/run.sh", fs::perms::owner_exec, fs::perm_options::add);
         } },
        { "a folder in the manifest folder", [](const fs::path& bundle) { write_file(bundle / "Contents/_CodeSignature/more/x", "x"); } },
        { "a link from Resources to the manifest", [](const fs::path& bundle) {
             // A relative link is resolved from the folder that holds it, here Contents/Resources,
             // so the target is the bundle's own manifest and not something outside the bundle.
             fs::create_symlink("../_CodeSignature/manifest", bundle / "Contents/Resources/manifest");
         } },
        { "a link from Resources to the manifest folder", [](const fs::path& bundle) {
             fs::create_symlink("../_CodeSignature", bundle / "Contents/Resources/signed");
         } },
        { "the signature as a link to the manifest folder's own file", [](const fs::path& bundle) {
             // The file is moved out and a link put in its place. Reading through the old path
             // still gives the same bytes, so only a test of the entry itself can notice the
             // change.
             fs::rename(bundle / "Contents/_CodeSignature/notarization", bundle / "Contents/notarization");
             fs::create_symlink("../notarization", bundle / "Contents/_CodeSignature/notarization");
         } },
        { "the manifest folder as a link", [](const fs::path& bundle) {
             // The same trick with the whole folder: every path below _CodeSignature still leads
             // to the original files.
             fs::rename(bundle / "Contents/_CodeSignature", bundle / "Contents/Signed");
             fs::create_symlink("Signed", bundle / "Contents/_CodeSignature");
         } },
    };
    int index = 0;
    for (const Case& test : cases) {
        // Each hostile bundle travels in an archive, as a download would.
        std::string source = folder("hostile" + std::to_string(index));
        std::string bundle = make_signed_bundle(source, {});
        // The bundle is verified before it is changed, so that the "signature" further down can be
        // put down to the change alone.
        EXPECT_EQ(verify_app_signature(bundle, "1.2.5"), std::nullopt) << test.name << ": the untouched bundle";
        test.tamper(bundle);
        std::string archive = zip_folder(source, "hostile" + std::to_string(index) + ".zip");
        UnpackResult unpacked = unpack_update(archive, home.path() + "/check-hostile" + std::to_string(index), DEFAULT_UNPACKED_BOUND);
        // Unpacking has to succeed, both because the path is used next and because a refusal here
        // would leave the signature check untested.
        ASSERT_TRUE(unpacked.app_path) << test.name << ": " << unpacked.error;
        EXPECT_EQ(verify_app_signature(*unpacked.app_path, "1.2.5"), "signature") << test.name;
        ++index;
    }
}

// The size limit is judged by the archive's listing, so an oversized archive is turned away while
// the check folder is still without its files. The same archive is then accepted with a larger
// bound.
TEST_F(Staging, AnArchiveThatUnpacksPastItsBoundIsRefusedBeforeAnythingIsWritten)
{
    // A signed bundle with a big file of zeros: the archive stays small.
    std::string source = folder("big");
    std::string bundle = make_signed_bundle(source, {});
    {
        // Opening the stream creates an empty file, and the inner scope closes it before it is
        // resized.
        std::ofstream zeros(bundle + "/Contents/Resources/zeros", std::ios::binary);
    }
    // Growing a file this way fills it with zeros: 64 << 20 is 67108864 bytes.
    fs::resize_file(bundle + "/Contents/Resources/zeros", 64ull << 20);
    // The big file was added after the first signing, so without a second one the final
    // verification would end in "signature".
    testing::sign_bundle(bundle, {});
    std::string archive = zip_folder(source, "big.zip");
    // The zeros pack to less than 1 MiB, so the size of the archive itself gives no hint of what
    // it unpacks to.
    ASSERT_LT(fs::file_size(archive), 1ull << 20);
    std::optional<uint64_t> listed = listed_unpacked_size(archive);
    ASSERT_TRUE(listed);
    // The total is more than the big file alone, because the bundle's other files are counted as
    // well.
    EXPECT_GT(*listed, 64ull << 20);

    std::string check = home.path() + "/check-big";
    UnpackResult refused = unpack_update(archive, check, 32ull << 20);
    EXPECT_FALSE(refused.app_path);
    EXPECT_EQ(refused.error, fmt::format("unpacked size {} bytes, more than {}", *listed, 32ull << 20));
    EXPECT_FALSE(fs::exists(check + "/Tovrin.app/Contents/Resources/zeros"));

    // A bound equal to the listed size is enough: only a larger size is refused. The check folder
    // of the refused attempt is used again.
    UnpackResult accepted = unpack_update(archive, check, *listed);
    ASSERT_TRUE(accepted.app_path) << accepted.error;
    EXPECT_EQ(verify_app_signature(*accepted.app_path, "1.2.5"), std::nullopt);
}

// The first half compares the listing with a known archive, the second checks the sum made from
// such a listing, including sums that don't fit in 64 bits.
TEST_F(Staging, TheListingCountsTheEntriesAndTheRoomNeededAddsABlockForEachAndASpare)
{
    std::string source = folder("counted");
    write_file(source + "/a", std::string(10, 'a'));
    write_file(source + "/sub/b", std::string(20, 'b'));
    write_file(source + "/sub/c", std::string(30, 'c'));
    std::string archive = zip_folder(source, "counted.zip");
    ChildRequest names;
    names.program = "/usr/bin/unzip";
    // "-Z1" prints one name on each line, so the newlines in the output number the entries.
    names.arguments = { "-Z1", archive };
    ChildResult listed_names = run_child(names);
    ASSERT_TRUE(listed_names.succeeded());
    std::optional<ArchiveListing> listing = archive_listing(archive);
    ASSERT_TRUE(listing);
    // 10 + 20 + 30 bytes; entries for folders add nothing to the size.
    EXPECT_EQ(listing->bytes, 60u);
    // The expected count comes from unzip and not from a fixed 3, since entries for folders are
    // counted as well.
    EXPECT_EQ(listing->files, static_cast<uint64_t>(std::count(listed_names.output.begin(), listed_names.output.end(), '\n')));

    struct Case {
        ArchiveListing listing;
        uint64_t needed;
    };
    // The room is the bytes, plus 4096 for each entry, plus 16 MiB: 1000 bytes in 3 entries need
    // 1000 + 12288 + 16777216 = 16790504. The last three cases would wrap round and must stay at
    // the maximum instead. The first overflows on adding the spare, the second on multiplying the
    // entries, and the third reaches exactly the maximum before the spare is added.
    const Case cases[] = {
        { { 0, 0 }, 16ull << 20 },
        { { 1000, 3 }, 1000 + 3 * 4096 + (16ull << 20) },
        { { 3ull << 30, 2000 }, (3ull << 30) + 2000 * 4096 + (16ull << 20) },
        { { UINT64_MAX - (16ull << 20) + 1, 0 }, UINT64_MAX },
        { { 0, UINT64_MAX / 4096 + 1 }, UINT64_MAX },
        { { UINT64_MAX - 4096, 1 }, UINT64_MAX },
    };
    for (const Case& test : cases)
        EXPECT_EQ(unpack_room_needed(test.listing), test.needed) << test.listing.bytes << " bytes, " << test.listing.files << " files";
}

TEST_F(Staging, TheUsersZipinfoOptionsChangeNeitherTheListingNorTheUnpacking)
{
    std::string source = folder("plain");
    make_signed_bundle(source, {});
    std::string archive = zip_folder(source, "plain.zip");
    // "-1" lists only the names: no totals line to read the size from.
    testing::ScopedVariable zipinfo("ZIPINFO", "-1");
    // Unpacking depends on the listing for its bound, so both are tried while the variable is set.
    std::optional<uint64_t> listed = listed_unpacked_size(archive);
    ASSERT_TRUE(listed);
    EXPECT_GT(*listed, 0u);
    UnpackResult unpacked = unpack_update(archive, home.path() + "/check-plain", DEFAULT_UNPACKED_BOUND);
    EXPECT_TRUE(unpacked.app_path) << unpacked.error;
}

// The extraction's result is made up for each case, so a full disk can be tested without filling
// one. Only no_space lets a caller tell it apart without reading the error text.
TEST_F(Staging, UnzipsOwnStatusForAFullDiskIsToldFromABadArchive)
{
    std::string source = folder("full");
    make_signed_bundle(source, {});
    std::string archive = zip_folder(source, "good.zip");
    struct Case {
        const char* name;
        ChildResult extraction;
        std::string error;
        bool no_space;
    };
    // Gives the result of a child that started and ended by itself with this status.
    const auto exited = [](int status) {
        ChildResult result;
        result.started = true;
        result.exit_status = status;
        return result;
    };
    // It carries the status of a full disk too, yet must not be reported as one: a time-out
    // outweighs the exit status.
    ChildResult timed_out = exited(50);
    timed_out.timed_out = true;
    const Case cases[] = {
        { "the disk is full", exited(50), "not enough space", true },
        { "a bad archive", exited(9), "unpack", false },
        { "a warning", exited(1), "unpack", false },
        { "a time-out", timed_out, "unpack", false },
    };
    // The tools are shared by the whole process, so the real runner has to be put back at the end,
    // or later tests would get the made-up answers. The checks in the loop are EXPECTs, which
    // can't leave the test before that.
    StagingTools saved = staging_tools();
    for (const Case& test : cases) {
        // The listing is real; the extraction answers as unzip would have.
        staging_tools().runner = [&](const ChildRequest& request) {
            // "-Zt" asks for the totals, and that request runs for real so that the size check
            // passes. The other requests get the case's result.
            return request.arguments.front() == "-Zt" ? run_child(request) : test.extraction;
        };
        UnpackResult result = unpack_update(archive, home.path() + "/check-full", DEFAULT_UNPACKED_BOUND);
        EXPECT_FALSE(result.app_path) << test.name;
        EXPECT_EQ(result.error, test.error) << test.name;
        EXPECT_EQ(result.no_space, test.no_space) << test.name;
    }
    staging_tools() = saved;
}

// A missing size falls back to the default bound, while 0 is kept as a bound of its own. A
// negative, quoted or fractional number makes the whole download invalid and doesn't fall back to
// the default.
TEST_F(Staging, TheFeedNamesTheUnpackedBoundBesideTheArchiveSize)
{
    struct Case {
        std::string extra;
        bool valid;
        uint64_t bound;
    };
    const Case cases[] = {
        { "", true, DEFAULT_UNPACKED_BOUND },
        { R"(,"unpacked_size":1000)", true, 1000 },
        { R"(,"unpacked_size":0)", true, 0 },
        { R"(,"unpacked_size":-1)", false, 0 },
        { R"(,"unpacked_size":"1000")", false, 0 },
        { R"(,"unpacked_size":1.5)", false, 0 },
    };
    for (const Case& test : cases) {
        // Each extra text brings its own leading comma, so the empty one still leaves valid JSON.
        std::string text = R"({"url":"https://example.com/a.zip","sha256":")" + std::string(64, 'a') + R"(","size":10)" + test.extra + "}";
        std::optional<Download> download = parse_download(nlohmann::json::parse(text));
        ASSERT_EQ(download.has_value(), test.valid) << text;
        if (download) {
            EXPECT_EQ(unpacked_bound(*download), test.bound) << text;
        }
    }
}

// The test measures how far the process's peak memory grows while a 384 MiB file is hashed several
// times.
TEST_F(Staging, DigestsAreTakenInBlocksNotWholeFiles)
{
    // A sparse file far bigger than what hashing it may cost in memory.
    constexpr uint64_t SIZE = 384ull << 20;
    std::string path = folder("sparse") + "/big.zip";
    {
        std::ofstream file(path, std::ios::binary);
    }
    // The length is set without writing data, so the file takes hardly any room on a file system
    // with sparse files.
    fs::resize_file(path, SIZE);
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    // The size is right, so the file must be read to its end before the hash can be found wrong.
    EXPECT_EQ(check_file_digest(path, make_download("https://example.com/a.zip", std::string(64, '0'), SIZE)), "sha256");
    EXPECT_EQ(check_file_digest(path, make_download("https://example.com/a.zip", std::string(64, '0'), SIZE - 1)), "size");
    std::optional<FileDigest> digest = sha256_file(path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, SIZE);
    EXPECT_EQ(check_file_digest(path, make_download("https://example.com/a.zip", digest->sha256, SIZE)), std::nullopt);
    // The peak never falls, so the difference covers all the hashing in between. The limit is 64
    // MiB, a sixth of the file.
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB; reading the file whole would add its full size.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

// Blanks between the key and its value are skipped and XML entities are decoded. A list with only
// another version key gives an empty string, not that key's value.
TEST(InfoPlist, ReadsTheShortVersionString)
{
    EXPECT_EQ(info_plist_short_version(testing::info_plist_text("1.3.0")), "1.3.0");
    EXPECT_EQ(info_plist_short_version("<key>CFBundleShortVersionString</key>\n  <string>1&amp;2</string>"), "1&2");
    EXPECT_EQ(info_plist_short_version("<key>CFBundleVersion</key><string>7</string>"), "");
}

// The first text is the accepted form, and the others each break a rule: a path that climbs out,
// an absolute path, the same path listed twice, and no team line.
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
