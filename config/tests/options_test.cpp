/*
 * Checks how command line arguments become an Opts record and how that record is printed for
 * debugging. Most tests hand parse() a list of arguments and look at one field; arguments it
 * doesn't know are passed over. The --fake-motion script has a parser of its own, which returns
 * either a script or the reason it was refused. The last test covers OPTS, the slot for the whole
 * process, which parses the arguments at its first use.
 */
#include "config/options.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

Opts parse(std::vector<std::string> arguments, std::string* errors = nullptr)
{
    std::string ignored;
    // The parser needs a string for its messages, so a caller that passes null gets one that is
    // thrown away.
    return parse_option_list(arguments, errors ? *errors : ignored);
}

constexpr std::string_view DEFAULT_TEXT =
    "Opts { cpu: false, snapshot: None, snapshot_after: 30.0, ignore_lock: false, no_ax: false, "
    "test_window: false, quit_after: None, intensity: None, debug_windows: false, debug_review: false, "
    "lang: None, appearance: None, show: None, settings_tab: None, fake_motion: None, log_motion: false, "
    "no_intro: false }";

TEST(Options, NoArgumentsGiveTheDefaultsAndTheirText)
{
    Opts opts = parse({});
    EXPECT_EQ(opts, Opts {});
    EXPECT_EQ(format_opts(opts), DEFAULT_TEXT);
}

TEST(Options, EveryOptionShowsInTheDebugText)
{
    // Quotes inside a value are escaped in the output, whole numbers keep a ".0", dark prints as
    // Some(true), and uk-UA keeps just its language.
    Opts opts = parse({ "--cpu", "--snapshot=/tmp/a \"b\".png", "--snapshot-after=2.5", "--ignore-lock", "--no-ax",
        "--test-window", "--quit-after=5", "--intensity=0.5", "--debug-windows", "--debug-review", "--lang=uk-UA",
        "--appearance=dark", "--show=wizard:2", "--settings-tab=snow", "--fake-motion=0-2:lid=90",
        "--log-motion", "--no-intro" });
    EXPECT_EQ(format_opts(opts),
        "Opts { cpu: true, snapshot: Some(\"/tmp/a \\\"b\\\".png\"), snapshot_after: 2.5, ignore_lock: true, "
        "no_ax: true, test_window: true, quit_after: Some(5.0), intensity: Some(0.5), debug_windows: true, "
        "debug_review: true, lang: Some(Uk), appearance: Some(true), show: Some(\"wizard:2\"), "
        "settings_tab: Some(\"snow\"), fake_motion: Some(Script([(0.0, 2.0, [(\"lid\", 90.0)])])), "
        "log_motion: true, no_intro: true }");
}

TEST(Options, ReadValuesAsEachOptionsRuleSays)
{
    struct Case {
        std::vector<std::string> arguments;
        std::function<bool(const Opts&)> check;
        std::string_view what;
    };
    // A later option replaces an earlier one even when its value is bad, so 5 followed by x leaves
    // no quit time, and 10 followed by x puts the snapshot time back to 30. Infinity, NaN and
    // numbers past the float range, such as 1e39, count as bad. For the appearance only the exact
    // text "dark" gives dark. An argument that is not UTF-8 is skipped as a whole and leaves the
    // option as it was.
    const Case cases[] = {
        { { "--cpu=0" }, [](const Opts& o) { return o.cpu; }, "--cpu ignores its value" },
        { { "--snapshot" }, [](const Opts& o) { return o.snapshot == ""; }, "bare --snapshot is the empty text" },
        { { "--quit-after=abc" }, [](const Opts& o) { return !o.quit_after; }, "bad --quit-after" },
        { { "--quit-after=5", "--quit-after=x" }, [](const Opts& o) { return !o.quit_after; }, "later bad one wins" },
        { { "--quit-after= 5" }, [](const Opts& o) { return !o.quit_after; }, "no blanks in numbers" },
        { { "--quit-after=+.5" }, [](const Opts& o) { return o.quit_after == 0.5f; }, "plus and no leading digit" },
        { { "--snapshot-after=10", "--snapshot-after=x" }, [](const Opts& o) { return o.snapshot_after == 30.0f; }, "bad resets to 30" },
        { { "--snapshot-after=1e-5" }, [](const Opts& o) { return o.snapshot_after == 1e-5f; }, "exponent" },
        { { "--quit-after=5", "--quit-after=nan" }, [](const Opts& o) { return !o.quit_after; }, "NaN quit time" },
        { { "--quit-after=inf" }, [](const Opts& o) { return !o.quit_after; }, "infinite quit time" },
        { { "--quit-after=-infinity" }, [](const Opts& o) { return !o.quit_after; }, "minus infinity" },
        { { "--quit-after=1e39" }, [](const Opts& o) { return !o.quit_after; }, "beyond the float range" },
        { { "--snapshot-after=10", "--snapshot-after=nan" }, [](const Opts& o) { return o.snapshot_after == 30.0f; }, "NaN snapshot time" },
        { { "--snapshot-after=inf" }, [](const Opts& o) { return o.snapshot_after == 30.0f; }, "infinite snapshot time" },
        { { "--lang=pt" }, [](const Opts& o) { return o.lang == Lang::En; }, "unknown language" },
        { { "--lang" }, [](const Opts& o) { return o.lang == Lang::En; }, "bare --lang" },
        { { "--lang=uk-UA" }, [](const Opts& o) { return o.lang == Lang::Uk; }, "region" },
        { { "--appearance=light" }, [](const Opts& o) { return o.appearance == Appearance::Light; }, "light" },
        { { "--appearance=Dark" }, [](const Opts& o) { return o.appearance == Appearance::Light; }, "case matters" },
        { { "--appearance=" }, [](const Opts& o) { return o.appearance == Appearance::Light; }, "empty appearance" },
        { { "--CPU", "--cpus", "-cpu", "cpu" }, [](const Opts& o) { return o == Opts {}; }, "near names are unknown" },
        { { "--snow=heavy", "--test-report", "--write-lproj=/x", "--updated-from=1.0" }, [](const Opts& o) { return o == Opts {}; }, "others' arguments" },
        { { "--show=\xff", "--show=a" }, [](const Opts& o) { return o.show == "a"; }, "non-UTF-8 argument skipped" },
        { { "--show=\xff" }, [](const Opts& o) { return !o.show; }, "non-UTF-8 argument ignored" },
        { { "--show=a=b" }, [](const Opts& o) { return o.show == "a=b"; }, "split at the first =" },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.check(parse(c.arguments))) << c.what;
}

TEST(Options, IntensityIsFiniteAndWithinZeroToHundred)
{
    struct Case {
        std::string_view value;
        std::optional<float> intensity;
    };
    // The finite check comes before the clamp: 1e30 still fits a float and becomes 100, while inf
    // and 1e400 give no intensity at all instead of the maximum.
    const Case cases[] = {
        { "0.5", 0.5f }, { "100", 100.0f }, { "1e30", 100.0f }, { "-3", 0.0f }, { "inf", std::nullopt },
        { "-inf", std::nullopt }, { "NaN", std::nullopt }, { "1e400", std::nullopt }, { "x", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse({ "--intensity=" + std::string(c.value) }).intensity, c.intensity) << c.value;
}

TEST(FakeMotion, ABadScriptKeepsTheEarlierOneAndSaysWhyOnStandardError)
{
    std::string errors;
    // Unlike the numeric options, a faulty script doesn't undo the good one before it. The two
    // messages below are equal, so the outcome for the first script has no effect on the error.
    Opts opts = parse({ "--fake-motion=0-2:lid=90", "--fake-motion=oops" }, &errors);
    ASSERT_TRUE(opts.fake_motion);
    EXPECT_EQ(format_script(*opts.fake_motion), "Script([(0.0, 2.0, [(\"lid\", 90.0)])])");
    EXPECT_EQ(errors, "--fake-motion: no ':' in oops\n");

    errors.clear();
    EXPECT_FALSE(parse({ "--fake-motion=oops" }, &errors).fake_motion);
    EXPECT_EQ(errors, "--fake-motion: no ':' in oops\n");
}

TEST(FakeMotion, ScriptErrorsNameTheFaultyPart)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // The order of the checks decides which fault is named. The times are split at the first '-',
    // so "-1-2" has an empty start time, and the message ends in nothing. A trailing comma leaves
    // an empty pair, which has no '='. A number in a message keeps its blanks, as in " x".
    const Case cases[] = {
        { "1-2:speed=3", "unknown key speed" },
        { " ; ;", "empty script" },
        { "", "empty script" },
        { "oops", "no ':' in oops" },
        { "  2:lid=1 ", "no '-' in 2" },
        { "0-2:lid", "no '=' in lid" },
        { "0-2:lid=90,", "no '=' in " },
        { "0-2:lid= x", "not a number:  x" },
        { "a-2:lid=1", "not a number: a" },
        { "0- b:lid=1", "not a number:  b" },
        { "-1-2:lid=1", "not a number: " },       // a segment cannot start at a negative time
        { "a-b:speed=1", "unknown key speed" },   // assignments are checked before the times
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_script(c.text).error, c.error) << c.text;
}

TEST(FakeMotion, ValidScriptsKeepSegmentsAndPairsInOrder)
{
    // Blanks around times, keys and values are dropped, and the ';' at the end adds no fourth
    // segment. A key given twice in a segment is kept twice, in order, so jolt holds both 1 and 2.
    ScriptParse parsed = parse_script("0-2:lid=90;2-4:lid=30,tilt=5; 4 - 4.5 : jolt = 1 , jolt=2 ;");
    ASSERT_TRUE(parsed.script) << parsed.error;
    Script expected { {
        { 0.0f, 2.0f, { { "lid", 90.0f } } },
        { 2.0f, 4.0f, { { "lid", 30.0f }, { "tilt", 5.0f } } },
        { 4.0f, 4.5f, { { "jolt", 1.0f }, { "jolt", 2.0f } } },
    } };
    EXPECT_EQ(*parsed.script, expected);
    EXPECT_EQ(format_script(*parsed.script),
        "Script([(0.0, 2.0, [(\"lid\", 90.0)]), (2.0, 4.0, [(\"lid\", 30.0), (\"tilt\", 5.0)]), "
        "(4.0, 4.5, [(\"jolt\", 1.0), (\"jolt\", 2.0)])])");
}

TEST(FakeMotion, TheAlternateTextPutsOneElementOnEachLine)
{
    Script script { { { 0.0f, 2.0f, { { "lid", 90.0f } } } } };
    EXPECT_EQ(format_script(script, true),
        "Script(\n"
        "    [\n"
        "        (\n"
        "            0.0,\n"
        "            2.0,\n"
        "            [\n"
        "                (\n"
        "                    \"lid\",\n"
        "                    90.0,\n"
        "                ),\n"
        "            ],\n"
        "        ),\n"
        "    ],\n"
        ")");
}

TEST(OptsSlot, ParsesTheProcessArgumentsOnceAtTheFirstUse)
{
    const char* argv[] = { "/usr/bin/tovrin", "--cpu", "--lang=ja" };
    set_process_arguments(3, argv);
    // Without an argument, set_for_test() makes the next use parse again. It has to follow
    // set_process_arguments() and come before the first look at OPTS.
    OPTS.set_for_test();
    EXPECT_TRUE(OPTS->cpu);
    EXPECT_EQ(OPTS->lang, Lang::Ja);

    const char* later[] = { "/usr/bin/tovrin" };
    set_process_arguments(1, later);
    EXPECT_TRUE(OPTS->cpu); // never parsed again

    Opts replaced;
    replaced.no_ax = true;
    OPTS.set_for_test(replaced);
    EXPECT_TRUE(OPTS->no_ax);
    EXPECT_FALSE(OPTS->cpu);
    // This second parse sees the later arguments, which hold nothing but the program's name, so
    // every option is at its default.
    OPTS.set_for_test();
    EXPECT_EQ(*OPTS, Opts {});
}

}
}
