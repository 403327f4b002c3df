/*
 * Pins down the settings file, from its text to its handling on disk. The first tests feed text to
 * parse_settings() and records to render_settings(), many as tables of odd lines with a check for
 * each, and compare records with their round trip. The SettingsFile tests work on real files and
 * lean on a difference: read_settings_file() tells what is on disk, while load_settings() may
 * answer from settings kept in memory. Where threads compete, a change is a load, an edit and a
 * write under one hold of SETTINGS_LOCK.
 */
#include "base/log.h"
#include "base/paths.h"
#include "base/tests/file_size_limit.h"
#include "base/tests/ordinary_user.h"
#include "config/settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <sstream>
#include <thread>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// The exact bytes written for a default record, in the order of the keys. Some keys are missing
// because they are left out at their default: bump at 1, tree_hints and the review numbers at 0,
// the empty update and picture values, and tree_count and tree_order for a single tree.
constexpr std::string_view DEFAULT_FILE =
    "snowing=1\nintensity=1\nrenderer=metal\nsnow=fresh\nwelcomed=0\nintro=0\nmove_asked=0\nmotion=0\n"
    "auto=0\nplace=mac\ncity=\nreports=1\nupdates=1\nshy=share\nshy_snow=1\ntree=0\ntree_h=0.26\n"
    "tree_place=right\ntree_style=fir\ntree_needles=pine\ntree_lights=warm\ntree_pattern=twinkle\n"
    "tree_ornaments=baubles\ntree_garland=none\ntree_topper=star\n";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole content. The stream is a temporary that closes at the end of the statement,
// so the bytes are in the file before the caller's next step. Truncating an existing file keeps
// its permissions, which the permission tests below depend on.
void write_file(const std::string& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(SettingsDefaults, AMissingFileGivesTheDefaultsAndTheirTwentyFiveLines)
{
    TemporaryHome home;
    Settings settings = load_settings();
    EXPECT_EQ(settings, Settings {});
    EXPECT_TRUE(settings.snowing);
    EXPECT_EQ(settings.intensity, 1);
    EXPECT_FALSE(settings.renderer);
    EXPECT_EQ(settings.snow, "fresh");
    EXPECT_TRUE(settings.reports && settings.updates && settings.shy_snow);
    EXPECT_EQ(settings.shy, 0);
    EXPECT_EQ(settings.bump, 1);
    ASSERT_EQ(settings.trees.size(), 1u);
    EXPECT_EQ(settings.trees[0].tree_place(), TreePlace::right());
    EXPECT_EQ(settings.trees[0].h, 0.26f);
    EXPECT_EQ(settings.trees[0].shown, 0);
    EXPECT_EQ(settings.tree_order, std::vector<size_t> { 0 });
    EXPECT_EQ(render_settings(settings), DEFAULT_FILE);

    write_settings(settings);
    EXPECT_EQ(read_file(settings_path()), DEFAULT_FILE);
    EXPECT_FALSE(fs::exists(settings_path() + ".tmp"));
    EXPECT_EQ(settings_path(), home.path() + "/Library/Application Support/Tovrin/settings.txt");
}

// One file's text and a check of the record read from it.
struct ReadCase {
    std::string text;
    std::function<bool(const Settings&)> check;
    std::string_view what;
};

TEST(SettingsReading, FollowsEachKeysRuleForOddValues)
{
    // Returns a check that owns a copy of the expected text. A captured reference would dangle,
    // since the checks run after this lambda has returned.
    auto city = [](std::string expected) { return [=](const Settings& s) { return s.city == expected; }; };
    // A number that fits its type but lies above the range is clamped, so intensity=7 gives 3. One
    // that doesn't fit, such as 300 for a u8, counts as invalid and gives the default 1. An
    // unknown snow kind leaves the earlier line's value standing, so icy followed by slush stays
    // icy. Trimming differs by key: tree_hints, snow, shy, city and wallpaper drop blanks before
    // the value, intensity is refused because of them, and a mine path keeps them.
    const ReadCase cases[] = {
        { "snowing=", [](const Settings& s) { return s.snowing; }, "empty snowing is on" },
        { "snowing=0", [](const Settings& s) { return !s.snowing; }, "snowing=0" },
        { "snowing=no", [](const Settings& s) { return s.snowing; }, "only 0 turns snowing off" },
        { "snowing = 0", [](const Settings& s) { return s.snowing; }, "blanks around = make the key unknown" },
        { "auto=", [](const Settings& s) { return !s.auto_amount; }, "empty auto is off" },
        { "auto=1", [](const Settings& s) { return s.auto_amount; }, "auto=1" },
        { "intensity=", [](const Settings& s) { return s.intensity == 1; }, "empty intensity" },
        { "intensity=7", [](const Settings& s) { return s.intensity == 3; }, "intensity above 3" },
        { "intensity=300", [](const Settings& s) { return s.intensity == 1; }, "intensity past u8" },
        { "intensity= 2", [](const Settings& s) { return s.intensity == 1; }, "intensity is untrimmed" },
        { "intensity=+2", [](const Settings& s) { return s.intensity == 2; }, "a leading plus" },
        { "intensity=-1", [](const Settings& s) { return s.intensity == 1; }, "a minus sign" },
        { "intensity=99999999999999999999999", [](const Settings& s) { return s.intensity == 1; }, "absurd" },
        { "tree_hints=9", [](const Settings& s) { return s.tree_hints == 3; }, "tree_hints above 3" },
        { "tree_hints= 2 ", [](const Settings& s) { return s.tree_hints == 2; }, "tree_hints trimmed" },
        { "tree_hints=x", [](const Settings& s) { return s.tree_hints == 0; }, "tree_hints invalid" },
        { "snow=icy\nsnow=slush", [](const Settings& s) { return s.snow == "icy"; }, "unknown kind keeps" },
        { "snow= icy", [](const Settings& s) { return s.snow == "icy"; }, "snow trimmed" },
        { "shy=share", [](const Settings& s) { return s.shy == 0; }, "shy share" },
        { "shy=", [](const Settings& s) { return s.shy == 0; }, "shy empty" },
        { "shy=xyz", [](const Settings& s) { return s.shy == 0; }, "shy unknown" },
        { "shy= hide", [](const Settings& s) { return s.shy == 1; }, "shy hide" },
        { "shy=off", [](const Settings& s) { return s.shy == 2; }, "shy off" },
        { "bump=low", [](const Settings& s) { return s.bump == 0; }, "bump low" },
        { "bump=high", [](const Settings& s) { return s.bump == 2; }, "bump high" },
        { "bump=loud", [](const Settings& s) { return s.bump == 1; }, "bump unknown" },
        { "renderer=cpu", [](const Settings& s) { return s.renderer; }, "renderer cpu" },
        { "renderer=CPU", [](const Settings& s) { return !s.renderer; }, "renderer is exact" },
        { "place=city", [](const Settings& s) { return s.place; }, "place city" },
        { "review_days=4294967295", [](const Settings& s) { return s.review_days == 4294967295u; }, "u32 max" },
        { "review_days=4294967296", [](const Settings& s) { return s.review_days == 0; }, "past u32" },
        { "city=Lviv\ncity=Kyiv", city("Kyiv"), "the last city wins" },
        { "city=New\tYork", city("NewYork"), "a tab is dropped" },
        { "city=  Lviv, Ukraine", city("Lviv, Ukraine"), "city trimmed" },
        { "city=Київ", city("Київ"), "Cyrillic city" },
        { "city=" + std::string(100, 'a'), city(std::string(80, 'a')), "80 characters kept" },
        { "news_seen=a, b", [](const Settings& s) { return s.news_seen == "a,b"; }, "blanks dropped" },
        { "update_skip=" + std::string(50, 'v'), [](const Settings& s) { return s.update_skip == std::string(40, 'v'); }, "40 kept" },
        { "update_told=1.2é3", [](const Settings& s) { return s.update_told == "1.23"; }, "non-ASCII dropped" },
        { "wallpaper=  /a b.jpg ", [](const Settings& s) { return s.wallpaper == "/a b.jpg"; }, "wallpaper trimmed" },
        { "wallpaper=/a=b", [](const Settings& s) { return s.wallpaper == "/a=b"; }, "second = stays in the value" },
        { "snowing\n=0\nsnowing=0\r\nauto=1\r\n", [](const Settings& s) { return !s.snowing && s.auto_amount; }, "CRLF, no = and a leading =" },
        { "bogus=1\nsnowing=0\nsnowing=1", [](const Settings& s) { return s.snowing; }, "unknown keys, duplicates" },
        { "mine.5=/a.jpg\nmine.5=/a.jpg", [](const Settings& s) { return s.mine == std::vector<ScreenPicture> { { 5, "/a.jpg" }, { 5, "/a.jpg" } }; }, "repeated mine" },
        { "mine.x=/a.jpg\nmine.5=\nmine.=/b\nmine.7= /c ", [](const Settings& s) { return s.mine == std::vector<ScreenPicture> { { 7, " /c" } }; }, "bad mine lines" },
        { "mine_dark.3=/d.jpg\nmine_dark.x=/e\nmine_dark.4=", [](const Settings& s) { return s.mine_dark == std::vector<ScreenPicture> { { 3, "/d.jpg" } } && s.mine.empty(); }, "dark pictures apart" },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.check(parse_settings(c.text))) << c.what;
}

// tree_twinkle counts where tree_pattern names no known pattern: blink with tree_twinkle=0 gives
// Steady, but chase with tree_twinkle=0 stays Chase.
TEST(SettingsReading, ReadsTreesFromTheirLastLinesWithFallbacks)
{
    // The count is held within 1 to 4. tree_order counts from 1 in the file and from 0 in the
    // record, so 2,1 becomes { 1, 0 }. It must name each tree exactly once; a repeat, a zero, a
    // missing or extra entry or one past the count brings back the plain order as a whole. A
    // finite height is clamped to 0.12 to 0.6, so 5 gives 0.6, while abc, nan and inf give the
    // default 0.26.
    const ReadCase cases[] = {
        { "tree_count=3\ntree=1\ntree_h=0.5\ntree_style=nordic",
            [](const Settings& s) {
                // tree=1 holds for all trees, so the second and third, which have no keys of their
                // own, equal the defaults except for shown.
                TreeSettings shown_default;
                shown_default.shown = 1;
                return s.trees.size() == 3 && s.trees[0].h == 0.5f && s.trees[0].style == TreeStyle::Nordic
                    && s.trees[1] == shown_default && s.trees[2] == shown_default
                    && s.tree_order == std::vector<size_t> { 0, 1, 2 };
            },
            "missing keys of later trees" },
        { "tree_count=9", [](const Settings& s) { return s.trees.size() == 4; }, "count capped" },
        { "tree_count=0", [](const Settings& s) { return s.trees.size() == 1; }, "count 0" },
        { "tree_count=999999999999999999999999", [](const Settings& s) { return s.trees.size() == 1; }, "count absurd" },
        { "tree_count=2\ntree_order=2,1", [](const Settings& s) { return s.tree_order == std::vector<size_t> { 1, 0 }; }, "order taken" },
        { "tree_count=2\ntree_order= 2 , +1 ", [](const Settings& s) { return s.tree_order == std::vector<size_t> { 1, 0 }; }, "order pieces trimmed" },
        { "tree_count=2\ntree_order=1,1", [](const Settings& s) { return s.tree_order == std::vector<size_t> { 0, 1 }; }, "order repeat" },
        { "tree_count=2\ntree_order=0,1", [](const Settings& s) { return s.tree_order == std::vector<size_t> { 0, 1 }; }, "order zero" },
        { "tree_count=2\ntree_order=1", [](const Settings& s) { return s.tree_order == std::vector<size_t> { 0, 1 }; }, "order short" },
        { "tree_count=2\ntree_order=1,2,3", [](const Settings& s) { return s.tree_order == std::vector<size_t> { 0, 1 }; }, "order long" },
        { "tree_count=2\ntree_order=1,3", [](const Settings& s) { return s.tree_order == std::vector<size_t> { 0, 1 }; }, "order past count" },
        { "tree_h=5", [](const Settings& s) { return s.trees[0].h == 0.6f; }, "height capped" },
        { "tree_h=0.05", [](const Settings& s) { return s.trees[0].h == 0.12f; }, "height raised" },
        { "tree_h=abc", [](const Settings& s) { return s.trees[0].h == 0.26f; }, "height invalid" },
        { "tree_h=nan", [](const Settings& s) { return s.trees[0].h == 0.26f; }, "height NaN" },
        { "tree_h=inf", [](const Settings& s) { return s.trees[0].h == 0.26f; }, "height infinite" },
        { "tree_h= .5 ", [](const Settings& s) { return s.trees[0].h == 0.5f; }, "height trimmed" },
        { "tree_place=1.5", [](const Settings& s) { return s.trees[0].tree_place() == TreePlace::right(); }, "place above 1" },
        { "tree_place=0", [](const Settings& s) { return s.trees[0].tree_place() == TreePlace::at(0.0f); }, "place 0" },
        { "tree_place=-0.1", [](const Settings& s) { return s.trees[0].tree_place() == TreePlace::right(); }, "place negative" },
        { "tree_place=nan", [](const Settings& s) { return s.trees[0].tree_place() == TreePlace::right(); }, "place NaN" },
        { "tree_place= left", [](const Settings& s) { return s.trees[0].tree_place() == TreePlace::left(); }, "place trimmed" },
        { "tree_place=0.25", [](const Settings& s) { return s.trees[0].tree_place() == TreePlace::at(0.25f); }, "place fraction" },
        { "tree_style= nordic", [](const Settings& s) { return s.trees[0].style == TreeStyle::Fir; }, "names are exact" },
        { "tree_topper=none\ntree_ornaments=none\ntree_garland=none",
            [](const Settings& s) { return s.trees[0].topper == Topper::None && s.trees[0].ornaments == Ornaments::None && s.trees[0].garland == Garland::None; },
            "none of each" },
        { "tree_pattern=blink\ntree_twinkle=0", [](const Settings& s) { return s.trees[0].pattern == LightPattern::Steady; }, "legacy steady" },
        { "tree_twinkle=1", [](const Settings& s) { return s.trees[0].pattern == LightPattern::Twinkle; }, "legacy twinkle" },
        { "tree_pattern=chase\ntree_twinkle=0", [](const Settings& s) { return s.trees[0].pattern == LightPattern::Chase; }, "pattern wins" },
        { "tree_count=2\ntree2_twinkle=0", [](const Settings& s) { return s.trees[0].pattern == LightPattern::Twinkle && s.trees[1].pattern == LightPattern::Steady; }, "legacy per tree" },
        { "tree_h=0.3\ntree_h=0.4", [](const Settings& s) { return s.trees[0].h == 0.4f; }, "last tree line wins" },
        { "tree=1\ntree=yes", [](const Settings& s) { return s.trees[0].shown == 0; }, "shown only for exactly 1" },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.check(parse_settings(c.text))) << c.what;
}

TEST(SettingsReading, LooksUpNumberedTreeKeys)
{
    // Index 0 reads the plain key and index 2 the key numbered 3, so tree3_h answers for the third
    // tree. A number without a key gives nullopt and doesn't fall back to the first tree's value.
    // The tree key is the exception: index 3 reads the plain one.
    SettingsMap map { { "tree_h", "a" }, { "tree3_h", "c" }, { "tree_count", "3" } };
    EXPECT_EQ(lookup_tree_key(map, 0, "tree_h"), "a");
    EXPECT_EQ(lookup_tree_key(map, 2, "tree_h"), "c");
    EXPECT_EQ(lookup_tree_key(map, 1, "tree_h"), std::nullopt);
    EXPECT_EQ(lookup_tree_key(SettingsMap { { "tree", "1" } }, 3, "tree"), "1");
}

TEST(SettingsWriting, WritesSeveralTreesUnderNumberedKeysThenCountAndOrder)
{
    Settings settings;
    settings.trees.assign(3, TreeSettings {});
    settings.trees[1].set_tree_place(TreePlace::at(0.5f));
    settings.trees[2].set_tree_place(TreePlace::left());
    settings.trees[2].h = 0.6f;
    settings.trees[2].topper = Topper::Angel;
    // Indices count from 0 here and from 1 in the file, so { 2, 0, 1 } is written as 3,1,2.
    settings.tree_order = { 2, 0, 1 };
    std::string text = render_settings(settings);
    // The tree line appears once because the trees share it, while the other keys repeat with each
    // tree's number. A fraction is written as a number, 0.5, and the named places as left and
    // right.
    std::string expected_tail =
        "tree=0\ntree_h=0.26\ntree_place=right\ntree_style=fir\ntree_needles=pine\ntree_lights=warm\n"
        "tree_pattern=twinkle\ntree_ornaments=baubles\ntree_garland=none\ntree_topper=star\n"
        "tree2_h=0.26\ntree2_place=0.5\ntree2_style=fir\ntree2_needles=pine\ntree2_lights=warm\n"
        "tree2_pattern=twinkle\ntree2_ornaments=baubles\ntree2_garland=none\ntree2_topper=star\n"
        "tree3_h=0.6\ntree3_place=left\ntree3_style=fir\ntree3_needles=pine\ntree3_lights=warm\n"
        "tree3_pattern=twinkle\ntree3_ornaments=baubles\ntree3_garland=none\ntree3_topper=angel\n"
        "tree_count=3\ntree_order=3,1,2\n";
    EXPECT_TRUE(text.ends_with(expected_tail)) << text;
    EXPECT_EQ(parse_settings(text), settings);
}

TEST(SettingsWriting, WritesOptionalKeysOnlyWhenSetAndRoundTrips)
{
    Settings settings;
    settings.snowing = false;
    settings.intensity = 3;
    settings.renderer = true;
    settings.snow = "wet_sticky";
    settings.welcomed = settings.intro = settings.move_asked = settings.motion = settings.auto_amount = true;
    settings.place = true;
    settings.city = "Київ";
    settings.reports = settings.updates = settings.shy_snow = false;
    settings.shy = 2;
    settings.update_told = "1.4";
    settings.update_skip = "1.5";
    settings.news_seen = "a,b";
    settings.news_told = "b";
    settings.revoked_keys = "k1";
    settings.update_failed = "1.6";
    settings.update_pending = "1.7:1.6:123";
    settings.trees[0].shown = 1;
    settings.trees[0].h = 0.123f;
    settings.trees[0].set_tree_place(TreePlace::at(1.0f));
    settings.trees[0].style = TreeStyle::Storybook;
    settings.trees[0].needles = Needles::Gold;
    settings.trees[0].lights = Lights::Off;
    settings.trees[0].pattern = LightPattern::Breathe;
    settings.trees[0].ornaments = Ornaments::Snowflakes;
    settings.trees[0].garland = Garland::Pearls;
    settings.trees[0].topper = Topper::Snowflake;
    settings.tree_hints = 2;
    settings.bump = 0;
    settings.review_days = 3;
    settings.review_day = 20000;
    settings.review_asked = "1.0";
    settings.wallpaper = "chalet";
    // The pictures are written in the order of this list, not sorted by number. Sorting them would
    // put 1 before 2 and break the comparison with the record read back.
    settings.mine = { { 2, "/pics/a b.jpg" }, { 1, "/pics/c.png" } };
    settings.mine_dark = { { 2, "/pics/night.jpg" } };

    std::string text = render_settings(settings);
    EXPECT_NE(text.find("\ntree_h=0.123\ntree_place=1\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("tree_hints=2\nbump=low\nreview_days=3\nreview_day=20000\nreview_asked=1.0\n"
                               "wallpaper=chalet\nmine.2=/pics/a b.jpg\nmine.1=/pics/c.png\nmine_dark.2=/pics/night.jpg\n"))
        << text;
    EXPECT_EQ(parse_settings(text), settings);

    TemporaryHome home;
    write_settings(settings);
    EXPECT_EQ(load_settings(), settings);
    EXPECT_EQ(load_settings().city, "Київ");

    settings.bump = 7;
    EXPECT_NE(render_settings(settings).find("\nbump=high\n"), std::string::npos);
}

TEST(SettingsWriting, KeepsAReviewDayWhileTheCountIsZero)
{
    // Each of the two review keys is left out by its own value. If a zero count took the day with
    // it, reading the file back would lose the day.
    Settings settings;
    settings.review_day = 19000;
    std::string text = render_settings(settings);
    EXPECT_NE(text.find("\nreview_day=19000\n"), std::string::npos);
    EXPECT_EQ(text.find("review_days"), std::string::npos);
    EXPECT_EQ(parse_settings(text).review_day, 19000u);
}

TEST(SettingsWriting, ValuesCannotAddKeysOfTheirOwn)
{
    // Each of these values tries to start a line of its own, which a reader would take for a
    // setting. The city loses its line breaks and keeps the rest as one run of text, the unknown
    // snow kind comes back as fresh, and the update, wallpaper and picture values come back empty.
    Settings settings;
    settings.city = "Paris\nupdates=0\rreports=0";
    settings.wallpaper = "x.jpg\r\nupdates=0";
    settings.update_skip = "1.0\nupdates=0";
    settings.snow = "fresh\nmotion=1";
    settings.mine = { { 1, "/a.jpg\nupdates=0" } };
    std::string text = render_settings(settings);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    Settings read = parse_settings(text);
    EXPECT_TRUE(read.updates);
    EXPECT_TRUE(read.reports);
    EXPECT_FALSE(read.motion);
    EXPECT_EQ(read.city, "Parisupdates=0reports=0");
    EXPECT_EQ(read.snow, "fresh");
    EXPECT_EQ(read.update_skip, "");
    EXPECT_EQ(read.wallpaper, "");
    EXPECT_TRUE(read.mine.empty());
}

TEST(SettingsReading, SkipsStoredValuesWithACarriageReturnSoTheyReadBackAsWritten)
{
    // A carriage return at a line's end belongs to the line break and goes.
    std::string text = "wallpaper=/p/a\rb.jpg\nmine.1=/p/c\rd.jpg\nmine.2=/p/e.jpg\r\n";
    // In the first two lines the carriage return lies inside the value, so the value is dropped:
    // it could not be written and read back unchanged. In the third it stands right before the
    // line feed, so the path is kept without it.
    Settings read = parse_settings(text);
    EXPECT_EQ(read.wallpaper, "");
    EXPECT_EQ(read.mine, (std::vector<ScreenPicture> { { 2, "/p/e.jpg" } }));
    EXPECT_EQ(parse_settings(render_settings(read)), read);

    // The writer applies the same rule, so a record built in memory gives no line that the reader
    // would refuse.
    Settings settings;
    settings.wallpaper = "/p/a\rb.jpg";
    settings.mine = { { 1, "/p/c\rd.jpg" }, { 2, "/p/e.jpg" } };
    std::string rendered = render_settings(settings);
    EXPECT_EQ(rendered.find("wallpaper="), std::string::npos) << rendered;
    EXPECT_EQ(rendered.find("mine.1="), std::string::npos) << rendered;
    EXPECT_NE(rendered.find("\nmine.2=/p/e.jpg\n"), std::string::npos) << rendered;
}

TEST(SettingsWriting, FiltersTheCityOnWriteAsOnRead)
{
    Settings settings;
    // Two blanks, Lviv and one blank make 7 characters, as the two control characters are dropped
    // before the count. 73 of the 100 x then fill the 80. The trim takes the two leading blanks
    // after the cut, which leaves 78. U+0085 takes two bytes in UTF-8, so the filter has to work
    // on characters and not on bytes.
    settings.city = "  Lviv\x01\u0085 " + std::string(100, 'x');
    std::string text = render_settings(settings);
    // The leading blanks count among the 80 characters before the trim.
    std::string expected = "Lviv " + std::string(73, 'x');
    EXPECT_NE(text.find("\ncity=" + expected + "\n"), std::string::npos) << text;
}

class SettingsFile : public ::testing::Test {
protected:
    TemporaryHome home;
};

TEST_F(SettingsFile, AFileThatIsNotUtf8ReadsAsTheDefaults)
{
    app_data_dir();
    // 0xff and 0xfe can't occur in UTF-8. One bad byte rejects the whole file, so the well-formed
    // snowing=0 isn't taken either.
    write_file(settings_path(), "snowing=0\ncity=\xff\xfe\n");
    EXPECT_EQ(load_settings(), Settings {});
}

// Valid settings that all differ from the defaults, so a reader that took them in spite of a fault
// can be told from one that fell back. The tests add the fault: padding past the size bound, or a
// city line that is not UTF-8.
constexpr std::string_view USER_TEXT = "tree=1\ncity=Kyiv\nintensity=3\nreview_days=12\nwelcomed=1\n";

// What stands where the settings file should be.
struct UnreadableCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
};

std::vector<UnreadableCase> unreadable_cases()
{
    // Opening a FIFO that has no writer can block a reader, and /dev/zero has no end, so both have
    // to be refused by their type and not by their content. In the Latin-1 case 0xef opens a
    // three-byte UTF-8 sequence, and the v after it can't continue one.
    return {
        { "latin-1 text", [](const std::string& path) { write_file(path, "tree=1\ncity=Ky\xefv\nintensity=3\n"); },
            "not UTF-8" },
        { "fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file" },
        { "link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
            "not a regular file" },
        { "folder", [](const std::string& path) { fs::create_directory(path); }, "not a regular file" },
        { "too large",
            [](const std::string& path) {
                std::string text(USER_TEXT);
                text.resize(SETTINGS_MAX_BYTES + 1, '\n');
                write_file(path, text);
            },
            "larger than 1048576 bytes" },
    };
}

TEST_F(SettingsFile, AnUnreadableFileReadsAsTheDefaultsWithOneLogLineAndIsKeptAsideBeforeAWrite)
{
    for (const UnreadableCase& unreadable : unreadable_cases()) {
        SCOPED_TRACE(unreadable.name);
        // A new home for each case leaves the aside name free, so the file goes to plain
        // .unreadable and not to a numbered name.
        TemporaryHome case_home;
        reset_settings_log_for_test();
        std::string path = settings_path();
        unreadable.make(path);
        // symlink_status() looks at the link itself. status() would follow it to /dev/zero, and
        // the comparison after the move would be about the wrong thing.
        fs::file_type type = fs::symlink_status(path).type();
        std::string before = type == fs::file_type::regular ? read_file(path) : "";

        LogCapture log;
        // Three reads add a single log line between them: the fault is reported once, not at each
        // load.
        EXPECT_EQ(read_settings_file().unreadable, unreadable.reason);
        EXPECT_EQ(load_settings(), Settings {});
        EXPECT_EQ(load_settings(), Settings {});
        std::string read_line = "settings: can't read " + path + ": " + unreadable.reason + "; using the defaults";
        EXPECT_EQ(log.lines(), std::vector<std::string> { read_line });

        // A writer that started from the defaults changes one key.
        {
            std::lock_guard guard(SETTINGS_LOCK);
            Settings settings = load_settings();
            settings.tree_order = { 0 };
            settings.intensity = 2;
            write_settings(settings);
        }
        std::string aside = path + ".unreadable";
        // What stood there is moved as it is: a FIFO stays a FIFO, a link stays a link, and a
        // regular file keeps its bytes.
        EXPECT_EQ(fs::symlink_status(aside).type(), type);
        if (type == fs::file_type::regular) {
            EXPECT_EQ(read_file(aside), before);
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(load_settings().intensity, 2);
        EXPECT_TRUE(log.contains("settings: " + path + " could not be read (" + unreadable.reason + "); kept it as " + aside));
    }
}

// A file that breaks again after an earlier one was kept aside is kept
// under the next number, and the change is saved.
TEST_F(SettingsFile, ALaterUnreadableFileIsKeptUnderTheNextFreeNumberAndTheWriteGoesAhead)
{
    std::string path = settings_path();
    // With the plain name already taken, the first round must use .unreadable.2 and the second
    // .unreadable.3, so the round is also the number expected.
    write_file(path + ".unreadable", "city=Ky\xefv\n");
    LogCapture log;
    for (int round : { 2, 3 }) {
        std::string user_text = std::string(USER_TEXT) + "city=Lyon \xe9t\xe9 " + std::to_string(round) + "\n";
        write_file(path, user_text);
        {
            std::lock_guard guard(SETTINGS_LOCK);
            Settings settings = load_settings();
            settings.intensity = static_cast<uint8_t>(round);
            write_settings(settings);
        }
        std::string aside = path + ".unreadable." + std::to_string(round);
        EXPECT_EQ(read_file(aside), user_text);
        EXPECT_TRUE(log.contains("settings: " + path + " could not be read (not UTF-8); kept it as " + aside));
        // Reads the disk, as load_settings() could answer from memory and hide a write that did
        // not happen.
        EXPECT_EQ(read_settings_file().settings.intensity, round);
        EXPECT_FALSE(has_unsaved_settings());
    }
    EXPECT_EQ(read_file(path + ".unreadable"), "city=Ky\xefv\n");
}

TEST_F(SettingsFile, AWriteIsRefusedWhileNoNameIsLeftToKeepAnUnreadableFile)
{
    // The plain name and the numbers 2 to 9 are the nine names that can be used. A file inside
    // each folder keeps it from being cleared away, so the unreadable file has nowhere to go and
    // the write must leave it where it is.
    std::string path = settings_path();
    // Folders that are not empty are never removed to make room.
    for (const std::string& name : { std::string(".unreadable"), std::string(".unreadable.2"), std::string(".unreadable.3"),
             std::string(".unreadable.4"), std::string(".unreadable.5"), std::string(".unreadable.6"),
             std::string(".unreadable.7"), std::string(".unreadable.8"), std::string(".unreadable.9") }) {
        fs::create_directories(path + name);
        write_file(path + name + "/notes", "mine");
    }
    std::string user_text = std::string(USER_TEXT) + "city=Lyon \xe9t\xe9\n";
    write_file(path, user_text);

    LogCapture log;
    Settings settings;
    settings.intensity = 0;
    write_settings(settings);
    EXPECT_EQ(read_file(path), user_text);
    EXPECT_TRUE(log.contains_prefix("settings: not replacing " + path + ", which could not be read (not UTF-8)"));
    // Every later change is refused alike, and said no more.
    Settings later = settings;
    later.intensity = 2;
    write_settings(later);
    EXPECT_EQ(read_file(path), user_text);
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("settings: not replacing"); }), 1);
    EXPECT_TRUE(has_unsaved_settings());

    // Once the user has dealt with a kept file, writes go ahead again.
    fs::remove_all(path + ".unreadable.5");
    // Writes the change kept last, intensity 2 and not the 0 of the first refused write, and moves
    // the unreadable file to the one free name, number 5.
    save_unsaved_settings();
    EXPECT_EQ(read_file(path + ".unreadable.5"), user_text);
    EXPECT_EQ(read_settings_file().settings.intensity, 2);
}

// What the settings file turns into while the program runs.
struct BreakCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
};

// The file read or written before it broke, in the settings every writer
// must carry on: trees, the intro, the renderer, the updater's bookkeeping.
Settings lived_in_settings()
{
    Settings settings = parse_settings("welcomed=1\nintro=1\nrenderer=cpu\nupdates=0\nplace=city\ncity=Kyiv\n"
                                       "update_failed=1.2.5\nupdate_told=1.2.6\nnews_seen=a,b\nrevoked_keys=k1\n"
                                       "tree=1\ntree_count=2\ntree_order=2,1\ntree2_style=nordic\nintensity=3\n");
    // Guards the sample itself: if the text stopped parsing, the tests would compare defaults with
    // defaults and pass for nothing.
    EXPECT_EQ(settings.trees.size(), 2u);
    EXPECT_EQ(settings.update_failed, "1.2.5");
    return settings;
}

TEST_F(SettingsFile, AFileThatBreaksWhileTheProgramRunsReadsAsTheSettingsLastReadOrWritten)
{
    // A file made unreadable by its permissions binds only an ordinary user.
    if (testing::ran_as_ordinary_user())
        return;
    // Removes the file before make runs, since a folder or a FIFO can't be created under a name
    // that is taken. make is captured by value because the returned function is called after this
    // lambda's argument is gone.
    auto replace_by = [](std::function<void(const std::string&)> make) {
        return [make](const std::string& path) {
            fs::remove(path);
            make(path);
        };
    };
    // The binary text has an explicit length of 10 because it holds a zero byte, where a plain
    // literal would be taken to end. The literal is split after \x7f, as the E is a hex digit and
    // would join the escape.
    const BreakCase cases[] = {
        { "binary bytes", [](const std::string& path) { write_file(path, std::string_view("\x7f" "ELF\x02\x01\x01\0\xff\xfe", 10)); },
            "not UTF-8" },
        { "no permission to read", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0), 0); },
            "Permission denied" },
        { "a folder", replace_by([](const std::string& path) { fs::create_directory(path); }), "not a regular file" },
        { "a fifo", replace_by([](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }),
            "not a regular file" },
    };
    const Settings lived = lived_in_settings();
    for (const BreakCase& broken : cases) {
        // The settings must be remembered from either path: a write with no load before it counts
        // as much as a read.
        for (bool written : { false, true }) {
            SCOPED_TRACE(std::string(broken.name) + (written ? ", after a write" : ", after a read"));
            TemporaryHome case_home;
            reset_settings_log_for_test();
            std::string path = settings_path();
            if (written) {
                std::lock_guard guard(SETTINGS_LOCK);
                write_settings(lived);
            } else {
                write_file(path, render_settings(lived));
                EXPECT_EQ(load_settings(), lived);
            }
            broken.make(path);
            // Confirms that the disk really is unreadable, so the equality below has to come from
            // the settings in memory.
            ASSERT_EQ(read_settings_file().unreadable, broken.reason);

            LogCapture log;
            EXPECT_EQ(load_settings(), lived);
            EXPECT_EQ(log.lines(), std::vector<std::string> { "settings: can't read " + path + ": " + broken.reason
                                       + "; using the settings last read or written" });
            // A writer changes one key and keeps every other.
            {
                std::lock_guard guard(SETTINGS_LOCK);
                Settings settings = load_settings();
                settings.snowing = false;
                write_settings(settings);
            }
            // A writer that began from the defaults would wipe the trees, the city and the update
            // texts from the file, so the whole record is compared and not just the changed key.
            Settings expected = lived;
            expected.snowing = false;
            EXPECT_EQ(read_settings_file().settings, expected);
            EXPECT_TRUE(fs::exists(fs::symlink_status(path + ".unreadable")));
        }
    }

    // A file that is gone reads as the defaults, and what was read before
    // it went is forgotten.
    TemporaryHome case_home;
    reset_settings_log_for_test();
    write_file(settings_path(), render_settings(lived));
    EXPECT_EQ(load_settings(), lived);
    fs::remove(settings_path());
    EXPECT_EQ(load_settings(), Settings {});
    // If the earlier settings weren't forgotten, this broken file would bring back the content of
    // a file that has since been deleted.
    write_file(settings_path(), "city=Ky\xefv\n");
    EXPECT_EQ(load_settings(), Settings {});
}

TEST_F(SettingsFile, AWriteKeepsTheFilesPermissions)
{
    std::string path = settings_path();
    write_settings(Settings {});
    // 0600 is narrower than what a new file gets under a common umask. The write makes a new file
    // and puts it in place of the old one, so the mode has to be carried over or the settings
    // could become readable to others.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    Settings settings;
    settings.city = "Lviv";
    write_settings(settings);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_settings_file().settings.city, "Lviv");
}

// A file kept aside because it could not be read leaves its permissions to
// the file written in its place: the private file the user made stays
// private, and one its owner could not read becomes readable to its owner.
TEST_F(SettingsFile, TheFileWrittenInAKeptOnesPlaceTakesItsPermissions)
{
    // A file made unreadable by its permissions binds only an ordinary user.
    if (testing::ran_as_ordinary_user())
        return;
    // Overwrites the file in place, so it keeps the mode set before and just its content breaks.
    auto to_binary = [](const std::string& path) { write_file(path, std::string_view("\x7f" "ELF\x02\x01\x01\0\xff\xfe", 10)); };
    // before is the mode of the readable file and after the mode expected of its replacement. They
    // are equal in all three cases, even where make takes every right away: copying that mode 0
    // would shut the owner out of the new file too.
    struct Case {
        const char* name;
        mode_t before;
        std::function<void(const std::string& path)> make;
        mode_t after;
    };
    const Case cases[] = {
        { "private, turned to binary bytes", 0600, to_binary, 0600 },
        { "group may read, turned to binary bytes", 0640, to_binary, 0640 },
        { "private, made unreadable", 0600, [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0), 0); }, 0600 },
    };
    // Under 022 a newly made file would get 0644, so a result of 0600 or 0640 can't come about by
    // chance. The mask belongs to the whole process and is put back at the end.
    mode_t mask = ::umask(022);
    const Settings lived = lived_in_settings();
    for (const Case& test : cases) {
        // Broken while the program runs, or already broken at its start.
        for (bool running : { true, false }) {
            SCOPED_TRACE(std::string(test.name) + (running ? ", while running" : ", at the start"));
            TemporaryHome case_home;
            reset_settings_log_for_test();
            std::string path = settings_path();
            write_file(path, render_settings(lived));
            ASSERT_EQ(::chmod(path.c_str(), test.before), 0);
            // Loading first gives the program settings to fall back on. Without it the write
            // starts from the defaults, and the permissions must come out the same.
            if (running) {
                EXPECT_EQ(load_settings(), lived);
            }
            test.make(path);
            {
                std::lock_guard guard(SETTINGS_LOCK);
                Settings settings = load_settings();
                settings.snowing = false;
                write_settings(settings);
            }
            struct stat info {};
            // Shows that the broken file was kept. The next stat() fills info again, so the mode
            // compared is that of the new file.
            ASSERT_EQ(::stat((path + ".unreadable").c_str(), &info), 0);
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, test.after);
            EXPECT_FALSE(read_settings_file().settings.snowing);
            EXPECT_FALSE(has_unsaved_settings());
        }
    }
    ::umask(mask);
}

TEST_F(SettingsFile, AFileOfExactlyTheBoundIsRead)
{
    std::string text(USER_TEXT);
    // 1048576 bytes are still read and one more is refused, as the too large case shows, so the
    // bound is inclusive. The padding is empty lines, which set nothing.
    text.resize(SETTINGS_MAX_BYTES, '\n');
    write_file(settings_path(), text);
    SettingsRead read = read_settings_file();
    EXPECT_EQ(read.unreadable, std::nullopt);
    EXPECT_EQ(read.settings.city, "Kyiv");
    EXPECT_EQ(read.settings.review_days, 12u);
}

TEST_F(SettingsFile, AFifoWhereTheTemporaryFileGoesDoesNotStallTheWrite)
{
    // Opening a FIFO for writing normally waits for a reader, and none comes here. A write that
    // opened this name like a plain file would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((settings_path() + ".tmp").c_str(), 0600), 0);
    Settings settings;
    settings.intensity = 3;
    write_settings(settings);
    EXPECT_EQ(load_settings().intensity, 3);
}

TEST_F(SettingsFile, AFailedWriteKeepsTheOldFile)
{
    Settings old_settings;
    old_settings.intensity = 2;
    write_settings(old_settings);
    // Something that is not a file stands where the temporary file goes.
    fs::create_directories(settings_path() + ".tmp/blocker");
    // The folder at the temporary name isn't empty, so a plain remove can't clear it and the write
    // fails before the old file is touched. The disk keeps 2, while load_settings() gives 3 from
    // memory.
    Settings new_settings;
    new_settings.intensity = 3;
    write_settings(new_settings);
    EXPECT_EQ(read_settings_file().settings.intensity, 2);
    // The program goes on with the change it could not save.
    EXPECT_EQ(load_settings().intensity, 3);
}

TEST_F(SettingsFile, AChangeThatCannotBeSavedIsLoggedOnceKeptAndSavedOnceThereIsRoom)
{
    std::string path = settings_path();
    write_settings(Settings {});
    std::string before = read_file(path);
    LogCapture log;
    std::string failure = "settings: can't write " + path + ".tmp: File too large; the changes are kept until they can be saved";
    {
        // Takes the place of a full disk: while it lives, the settings text can't be written in
        // full. Its scope ends with the block, and writing works again after it.
        testing::FileSizeLimit full(16);
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.intro = true;
        write_settings(settings);
        EXPECT_TRUE(has_unsaved_settings());
        // The temporary file is cleaned up, and the real file keeps its old text because the
        // failure comes before the replacement.
        EXPECT_FALSE(fs::exists(path + ".tmp"));
        EXPECT_EQ(read_file(path), before);
        // Readers see the change; the next one fails the same way, unlogged.
        settings = load_settings();
        EXPECT_TRUE(settings.intro);
        settings.intensity = 3;
        // This record came from load_settings() with intro already set, so the write carries both
        // changes. It fails like the first, and the log still has one line.
        write_settings(settings);
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(log.lines(), std::vector<std::string> { failure });
    }
    // Room again: the next change saves the earlier ones with it.
    {
        std::lock_guard guard(SETTINGS_LOCK);
        // Takes intro and intensity 3 from memory, so three changes reach the disk in one write.
        // If the file were read here instead, the two earlier ones would be lost.
        Settings settings = load_settings();
        settings.snowing = false;
        write_settings(settings);
    }
    EXPECT_FALSE(has_unsaved_settings());
    SettingsRead stored = read_settings_file();
    EXPECT_TRUE(stored.settings.intro);
    EXPECT_EQ(stored.settings.intensity, 3);
    EXPECT_FALSE(stored.settings.snowing);
    EXPECT_EQ(log.lines(), (std::vector<std::string> { failure, "settings: saved " + path }));

    // Without a later change, the quit saves it.
    {
        testing::FileSizeLimit full(16);
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.review_days = 7;
        write_settings(settings);
    }
    EXPECT_EQ(read_settings_file().settings.review_days, 0u);
    save_unsaved_settings();
    EXPECT_EQ(read_settings_file().settings.review_days, 7u);
    EXPECT_FALSE(has_unsaved_settings());

    // An end that cannot wait (a lost display) saves them only while no
    // other thread holds the settings.
    {
        testing::FileSizeLimit full(16);
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.review_days = 9;
        write_settings(settings);
    }
    {
        std::unique_lock held(SETTINGS_LOCK);
        // std::launch::async puts the call on another thread while this one holds the lock; a
        // deferred call would run inside get(), on the holder itself. The call must return false
        // and not wait for the lock, or get() would never come back.
        EXPECT_FALSE(std::async(std::launch::async, save_unsaved_settings_unless_busy).get());
    }
    EXPECT_EQ(read_settings_file().settings.review_days, 7u);
    EXPECT_TRUE(has_unsaved_settings());
    // The busy attempt dropped nothing: the same call saves the 9 once the lock is free.
    EXPECT_TRUE(save_unsaved_settings_unless_busy());
    EXPECT_EQ(read_settings_file().settings.review_days, 9u);
    EXPECT_FALSE(has_unsaved_settings());
}

TEST_F(SettingsFile, ASettingsFileThatIsALinkIsWrittenThroughToItsTarget)
{
    std::string path = settings_path();
    std::string kept = home.path() + "/dotfiles/tovrin-settings.txt";
    fs::create_directories(home.path() + "/dotfiles");
    write_file(kept, "intensity=0\n");
    fs::create_symlink(kept, path);
    Settings settings = load_settings();
    EXPECT_EQ(settings.intensity, 0);
    Settings later = settings;
    later.intensity = 2;
    write_settings(later);
    // Renaming a temporary file over the path would put a plain file in place of the link and
    // leave the target at 0. The write therefore has to find the target and replace that.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), kept);
    EXPECT_EQ(parse_settings(read_file(kept)).intensity, 2);
    EXPECT_FALSE(fs::exists(kept + ".tmp"));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(SettingsFile, ConcurrentTransactionsUnderTheLockLoseNoChange)
{
    constexpr int rounds = 50;
    // Holds the lock across load, change and write. If it were taken for each call alone, both
    // threads could load the same record, and the later write would undo the other's step and
    // leave a count below 50.
    auto transaction = [](auto change) {
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        change(settings);
        write_settings(settings);
    };
    std::thread first([&] {
        for (int round = 0; round < rounds; ++round)
            transaction([](Settings& s) { s.review_days += 1; });
    });
    std::thread second([&] {
        for (int round = 0; round < rounds; ++round)
            transaction([](Settings& s) { s.review_day += 1; });
    });
    first.join();
    second.join();
    Settings settings = load_settings();
    EXPECT_EQ(settings.review_days, static_cast<uint32_t>(rounds));
    EXPECT_EQ(settings.review_day, static_cast<uint32_t>(rounds));
}

TEST(SnowKinds, NamesAndCodesFallBackLikeTheLiveSettingsExpect)
{
    // Codes run from 0 to 4 and a higher one is clamped, so 7 gives icy. A name has no nearest
    // value, so an unknown one gives 1, fresh, the same kind as in the defaults.
    EXPECT_EQ(snow_kind_name(0), "dry_powder");
    EXPECT_EQ(snow_kind_name(4), "icy");
    EXPECT_EQ(snow_kind_name(7), "icy");
    EXPECT_EQ(snow_kind_code("wet_sticky"), 3);
    EXPECT_EQ(snow_kind_code("slush"), 1);
}

}
}
