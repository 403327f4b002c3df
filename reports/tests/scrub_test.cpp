#include "reports/scrub.h"

#include "base/tests/scoped_variable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <unistd.h>
#include <optional>
#include <string>

namespace tovrin {
namespace {

using nlohmann::json;

using testing::ScopedVariable;

TEST(ScrubHomePaths, ReplacesTheHomeFolderAndEveryAccountFolder)
{
    struct Case {
        std::string_view text;
        std::string_view home;
        std::string_view scrubbed;
    };
    const Case cases[] = {
        { "open /Users/ann/Library/Logs failed", "/Users/ann", "open ~/Library/Logs failed" },
        { "open /Users/ann/Library/Logs failed", "", "open ~/Library/Logs failed" },
        { "/srv/ann/a and /srv/ann/b", "/srv/ann", "~/a and ~/b" },
        // A one-byte home is not replaced, so not every slash becomes "~".
        { "/tmp/x/y", "/", "/tmp/x/y" },
        { "D:\\Users\\bob\\app.exe", "", "~\\app.exe" },
        { "x:/Users/bob", "", "~" },
        { ":/Users/bob", "", ":~" },
        { "path \"/Users/ann\" gone", "", "path \"~\" gone" },
        { "it's '/Users/ann' here", "", "it's '~' here" },
        { "/Users//Library", "", "~/Library" },
        { "/Applications/Tovrin.app and /tmp/x", "", "/Applications/Tovrin.app and /tmp/x" },
        // Linux homes: another account's, or ours when HOME is unset.
        { "open /home/ann/Library/Logs/Tovrin/tovrin.log failed", "", "open ~/Library/Logs/Tovrin/tovrin.log failed" },
        { "open /home/ann/x failed", "/home/bob", "open ~/x failed" },
        { "build at /home/ci-user:1:2", "", "build at ~:1:2" },
        { "/home/ann /home/bob\\x", "", "~ ~\\x" },
        { "/homestead/ann", "", "/homestead/ann" },
        { "C:\\Users\\ann then /Users/bob then /home/cy", "", "~ then ~ then ~" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrub_home_paths(c.text, c.home), c.scrubbed) << c.text << " with home " << c.home;
}

TEST(ScrubText, ReplacesLoginAndHostNamesAddressesAndTokensButNotTheProgramsWords)
{
    const PersonalNames names { "/home/ann", { "ann" }, { "anns-pc.lan", "anns-pc" } };
    struct Case {
        const char* text;
        const char* scrubbed;
    };
    const Case cases[] = {
        { "open /home/ann/x failed", "open ~/x failed" },
        { "open /srv/ann/notes failed", "open /srv/[user]/notes failed" },
        { "ann: denied", "[user]: denied" },
        { "by ann.", "by [user]." },
        { "annual report of joann", "annual report of joann" },
        { "host ANNS-PC.lan and anns-pc", "host [host] and [host]" },
        { "mail ann.k+snow@mail.example.org now", "mail [email] now" },
        { "not an address: a@b, @home, x@localhost", "not an address: a@b, @home, x@localhost" },
        { "token ghp_0123456789abcdefghijABCDEFGHIJ012345 sent", "token [token] sent" },
        { "short ghp_abc123", "short ghp_abc123" },
        { "sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08.", "sha [token]." },
        { "key=c2VjcmV0LXRva2VuLXRoYXQtaXMtbG9uZzEyMzQ1Ng==", "key=[token]" },
        { "/usr/lib/x86_64-linux-gnu/libgtk-3.so.0", "/usr/lib/x86_64-linux-gnu/libgtk-3.so.0" },
        { "update: feed refused (revokes the root key)", "update: feed refused (revokes the root key)" },
        { "update: 1.2.5 notify only (this build only tells)", "update: 1.2.5 notify only (this build only tells)" },
        // Addresses with letters of any script, on both sides of the "@".
        { "mail josé@exämple.com now", "mail [email] now" },
        { "to zoë.ünal@mail.example.org.", "to [email]." },
        { "from олена@пошта.укр", "from [email]" },
        { "user 山田@例え.jp", "user [email]" },
        // A decomposed letter: "e" and a combining acute accent.
        { "by jose\u0301@example.com", "by [email]" },
        { "quoted «josé@exämple.com» here", "quoted «[email]» here" },
        { "“bob@example.com”", "“[email]”" },
        { "not an address: ñ@ñ, @exämple.com, josé@localhost", "not an address: ñ@ñ, @exämple.com, josé@localhost" },
        // Base64 secrets that "/" cuts into short runs.
        { "key q8Rw2LmZ/x7Tv0Kp3NbYc/Hd4FgJs9eW sent", "key [token] sent" },
        { "secret=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "secret=[token]" },
        { "auth: Zm9vYmFyYmF6/cXV4+cXV1eDEyMzQ1Njc4OTA=", "auth: [token]" },
        { "pad q8Rw2LmZ/x7Tv0Kp3NbYc/Hd4FgJs9e== end", "pad [token] end" },
        { "q8Rw2LmZ/x7Tv0Kp3NbYc/Hd4FgJs9e", "q8Rw2LmZ/x7Tv0Kp3NbYc/Hd4FgJs9e" },
        // File paths: from the root, from the home, or short runs between other marks.
        { "usr/lib/x86_64-linux-gnu/libgtk-3.so", "usr/lib/x86_64-linux-gnu/libgtk-3.so" },
        { "open /usr/share/icons/Adwaita/48x48/legacy/UserTrash2.png", "open /usr/share/icons/Adwaita/48x48/legacy/UserTrash2.png" },
        { "~/Library/Application/Support/Tovrin2/settings", "~/Library/Application/Support/Tovrin2/settings" },
        { "lib at /home/ann/Library/Caches/Tovrin3/Render/a", "lib at ~/Library/Caches/Tovrin3/Render/a" },
        // Without all of upper case, lower case and digits a run is no secret.
        { "Contents/Resources/Localizations/Strings/Ukrainian", "Contents/Resources/Localizations/Strings/Ukrainian" },
        { "aaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbb/cccc1", "aaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbb/cccc1" },
        // Scripts whose letters take combining marks (Thai tone marks, the
        // Indic viramas and vowel signs) belong to the address on both sides.
        { "to ผู้ใช้@ตัวอย่าง.ไทย now", "to [email] now" },
        { "to ผู้ใช้@example.com", "to [email]" },
        { "பயனர்@எடுத்துக்காட்டு.இந்தியா", "[email]" },
        { "from उपयोगकर्ता@उदाहरण.भारत", "from [email]" },
        { "(ব্যবহারকারী@উদাহরণ.বাংলা)", "([email])" },
        { "name ผู้ใช้ alone", "name ผู้ใช้ alone" },
        // The value of a name=value pair whose name ends in a secret's word,
        // however short, up to & ; a quote, white space or the end.
        { "GET /feed.json?token=3f9a7c2e91b4&lang=de", "GET /feed.json?token=[token]&lang=de" },
        { "access_token=Zm9vYmFyYmF6cXV4", "access_token=[token]" },
        { "API_KEY=k1; Session=abc;path=/", "API_KEY=[token]; Session=[token];path=/" },
        { "login with password=hunter2 failed", "login with password=[token] failed" },
        { "passwd='p4ss word' oauth=\"xyz\" X-Client-Secret=s", "passwd='[token]' oauth=\"[token]\" X-Client-Secret=[token]" },
        { "keyboard=us author=zed keys=3 token=", "keyboard=us author=zed keys=3 token=" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrub_text(c.text, names), c.scrubbed) << c.text;
}

TEST(ScrubText, AFullStopEndsANameAndANameWithADotMatchesWhole)
{
    const PersonalNames names { "/home/ann", { "ann" }, { "ann-pc.lan", "ann-pc" } };
    struct Case {
        const char* text;
        const char* scrubbed;
    };
    const Case cases[] = {
        { "can't reach ann-pc.local:631", "can't reach [host].local:631" },
        { "resolved ann-pc.fritz.box", "resolved [host].fritz.box" },
        { "ANN-PC.LOCAL", "[host].LOCAL" },
        { "waiting for ann...", "waiting for [user]..." },
        { "smb://ann-pc/share", "smb://[host]/share" },
        { "ann-pc.lan and ann-pc.lan.example and ann-pc.lanes", "[host] and [host].example and [host].lanes" },
        { "files of ann.old", "files of [user].old" },
        // A name goes on through letters, digits, "_" and "-" only.
        { "ann-pcs annex ann_2 ann-", "ann-pcs annex ann_2 ann-" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrub_text(c.text, names), c.scrubbed) << c.text;
}

TEST(ScrubText, TheSameWhateverTheProcessLocale)
{
    const PersonalNames names { "/home/ann", { "ann" }, { "ann-pc" } };
    const char* text = "ann: mail ผู้ใช้@ตัวอย่าง.ไทย and उपयोगकर्ता@example.com from ann-pc.local, ?token=3f9a";
    const std::string expected = "[user]: mail [email] and [email] from [host].local, ?token=[token]";
    std::string before = ::setlocale(LC_ALL, nullptr);
    for (const char* locale : { "C", "C.UTF-8", "" }) {
        if (::setlocale(LC_ALL, locale) == nullptr)
            continue;
        EXPECT_EQ(scrub_text(text, names), expected) << "locale \"" << locale << "\"";
    }
    ::setlocale(LC_ALL, before.c_str());
}

TEST(PersonalNames, TheLoginFromTheHomeAndTheVariablesAndTheHostName)
{
    ScopedVariable home("HOME", "/home/zoe-q/");
    ScopedVariable user("USER", "zq");
    ScopedVariable login("LOGNAME", "root");
    PersonalNames names = personal_names();
    EXPECT_EQ(names.home, "/home/zoe-q/");
    EXPECT_NE(std::find(names.logins.begin(), names.logins.end(), "zoe-q"), names.logins.end());
    EXPECT_NE(std::find(names.logins.begin(), names.logins.end(), "zq"), names.logins.end());
    // "root" names no person and is a word of the program's own texts.
    EXPECT_EQ(std::find(names.logins.begin(), names.logins.end(), "root"), names.logins.end());
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    if (std::string_view(host).size() >= 2 && std::string_view(host) != "localhost") {
        EXPECT_NE(std::find(names.hosts.begin(), names.hosts.end(), host), names.hosts.end());
    }
}

TEST(ScrubHomeFolder, HomeThenUserProfileEachOnlyWhenValidUtf8)
{
    {
        ScopedVariable home("HOME", "/home/ann");
        ScopedVariable profile("USERPROFILE", "C:\\Users\\ann");
        EXPECT_EQ(scrub_home_folder(), "/home/ann");
    }
    {
        ScopedVariable home("HOME", "/home/\xff");
        ScopedVariable profile("USERPROFILE", "C:\\Users\\ann");
        EXPECT_EQ(scrub_home_folder(), "C:\\Users\\ann");
    }
    {
        ScopedVariable home("HOME", std::nullopt);
        ScopedVariable profile("USERPROFILE", std::nullopt);
        EXPECT_EQ(scrub_home_folder(), "");
    }
}

json frame(std::optional<std::string> filename, std::optional<std::string> abs_path)
{
    json result { { "function", "tovrin::run_app" }, { "instruction_addr", "0x1000" } };
    if (filename)
        result["filename"] = *filename;
    if (abs_path)
        result["abs_path"] = *abs_path;
    return result;
}

TEST(ScrubEvent, KeepsTheProgramsStateAndDropsThePersonalData)
{
    ScopedVariable home("HOME", "/srv/people/ann");
    json event {
        { "event_id", "0123" },
        { "level", "fatal" },
        { "release", "tovrin@1.2.4" },
        { "platform", "native" },
        { "environment", "production" },
        { "user", { { "id", "501" }, { "email", "ann@example.com" }, { "ip_address", "10.0.0.2" } } },
        { "server_name", "anns-laptop" },
        { "breadcrumbs", { { "values", json::array({ { { "message", "opened /srv/people/ann/secret" } } }) } } },
        { "tags", { { "host", "anns-laptop" } } },
        { "extra", { { "cwd", "/srv/people/ann" } } },
        { "contexts", { { "os", { { "name", "Linux" }, { "version", "6.1.0" } } }, { "device", { { "name", "anns-laptop" } } }, { "osx", { { "a", 1 } } } } },
        { "message", "can't open /srv/people/ann/Library/x" },
        { "logentry", { { "message", "log of /home/bob/y" }, { "params", json::array({ "/home/bob/z" }) } } },
        { "request", { { "url", "https://example.com/home/x" } } },
        { "exception", { { "values", json::array({
            { { "type", "panic" }, { "value", "at /home/cy/src/a.rs" }, { "raw_stacktrace", { { "frames", json::array({ frame("/home/cy/raw.rs", std::nullopt) }) } } },
              { "stacktrace", { { "frames", json::array({ frame("/home/cy/src/a.rs", "/srv/people/ann/src/a.rs"), frame(std::nullopt, std::nullopt) }) } } } },
        }) } } },
        { "threads", { { "values", json::array({ { { "id", 1 }, { "stacktrace", { { "frames", json::array({ frame(std::nullopt, "/Users/dee/b.cpp") }) } } } } }) } } },
        { "stacktrace", { { "frames", json::array({ frame("C:\\Users\\eve\\c.cpp", std::nullopt) }) } } },
    };
    json scrubbed = scrub_event(event);

    EXPECT_FALSE(scrubbed.contains("user"));
    EXPECT_FALSE(scrubbed.contains("server_name"));
    EXPECT_TRUE(scrubbed["breadcrumbs"].empty());
    EXPECT_TRUE(scrubbed["tags"].empty());
    EXPECT_TRUE(scrubbed["extra"].empty());
    EXPECT_EQ(scrubbed["contexts"], (json { { "os", { { "name", "Linux" }, { "version", "6.1.0" } } } }));
    EXPECT_EQ(scrubbed["message"], "can't open ~/Library/x");
    EXPECT_EQ(scrubbed["logentry"]["message"], "log of ~/y");
    // Only the fields named are touched.
    EXPECT_EQ(scrubbed["logentry"]["params"], event["logentry"]["params"]);
    EXPECT_EQ(scrubbed["request"], event["request"]);
    for (const char* key : { "event_id", "level", "release", "platform", "environment" })
        EXPECT_EQ(scrubbed[key], event[key]) << key;

    const json& exception = scrubbed["exception"]["values"][0];
    EXPECT_EQ(exception["value"], "at ~/src/a.rs");
    EXPECT_EQ(exception["raw_stacktrace"], event["exception"]["values"][0]["raw_stacktrace"]);
    EXPECT_EQ(exception["stacktrace"]["frames"][0], frame("~/src/a.rs", "~/src/a.rs"));
    EXPECT_EQ(exception["stacktrace"]["frames"][1], frame(std::nullopt, std::nullopt));
    EXPECT_EQ(scrubbed["threads"]["values"][0]["stacktrace"]["frames"][0], frame(std::nullopt, "~/b.cpp"));
    EXPECT_EQ(scrubbed["stacktrace"]["frames"][0], frame("~\\c.cpp", std::nullopt));
}

TEST(ScrubEvent, NeverDropsAnEvent)
{
    ScopedVariable home("HOME", "/home/ann");
    for (const json& event : { json::object(), json { { "message", "nothing personal" } }, json { { "contexts", json::object() } } })
        EXPECT_EQ(scrub_event(event), event) << event.dump();
}

}
}
