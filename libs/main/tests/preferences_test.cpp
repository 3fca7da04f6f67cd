/*
 * Exercises the preferences against real files in a temporary directory, together with the pure
 * functions that produce the file text and the theme words. Each test builds its own Preferences
 * instead of using the process-wide one, because a directory once recorded cannot be changed.
 * Since reading reports no errors, a rejected file shows up only as Dark, which is why the
 * accepted contents in the tables hold light or system.
 */
#include "main/preferences.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace talvaro::main {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(PreferencesFileText, IsPrettyPrintedWithAFinalLineFeed)
{
    EXPECT_EQ(preferences_file_text(ThemeSource::Dark), "{\n  \"theme\": \"dark\"\n}\n");
    // Two bytes for the brace and line feed, 17 for the indented member, one for its line feed and
    // two for the closing brace and final line feed make 22.
    EXPECT_EQ(preferences_file_text(ThemeSource::Dark).size(), 22U);
    EXPECT_EQ(preferences_file_text(ThemeSource::Light), "{\n  \"theme\": \"light\"\n}\n");
    EXPECT_EQ(preferences_file_text(ThemeSource::System), "{\n  \"theme\": \"system\"\n}\n");
}

TEST(Preferences, ReadsTheStoredChoiceAndDarkForAnythingElse)
{
    struct Case {
        std::string_view content;
        ThemeSource expected;
    };
    // The first five rows are accepted: repeats of another member, or of a nested "theme", do no
    // harm. A repeated top-level "theme" is refused even when both values agree, and so is
    // anything but white space after the object.
    const Case kCases[] = {
        {"{\n  \"theme\": \"light\"\n}\n", ThemeSource::Light},
        {R"({"theme":"system","window":{"width":3}})", ThemeSource::System},
        {" \t\r\n{\"theme\":\"light\"} \n", ThemeSource::Light},
        {R"({"other":1,"other":2,"theme":"light"})", ThemeSource::Light},
        {R"({"nested":{"theme":"x","theme":"y"},"theme":"light"})", ThemeSource::Light},
        {R"({"theme":"Light"})", ThemeSource::Dark},
        {R"({"theme":"light","theme":"light"})", ThemeSource::Dark},
        {R"({"theme":"light"} x)", ThemeSource::Dark},
        {R"({"theme":"light"}{})", ThemeSource::Dark},
        {R"({"theme":null})", ThemeSource::Dark},
        {R"({"theme":1})", ThemeSource::Dark},
        {R"({"them":"light"})", ThemeSource::Dark},
        {R"(["light"])", ThemeSource::Dark},
        {R"("light")", ThemeSource::Dark},
        {"{}", ThemeSource::Dark},
        {"", ThemeSource::Dark},
        {"light", ThemeSource::Dark},
        {"\xEF\xBB\xBF{\"theme\":\"light\"}", ThemeSource::Dark},
        {"{\"theme\":\"light\",\"x\":\"\xFF\"}", ThemeSource::Dark},
    };
    TempDir dir;
    Preferences preferences;
    ASSERT_TRUE(preferences.initialize(dir.path()).has_value());
    // One instance serves all rows, because it remembers only the directory and reads the file
    // again on each call.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.content);
        write_file(dir.path() / "preferences.json", c.content);
        EXPECT_EQ(preferences.read_theme_preference(), c.expected);
        // Reading must leave the bytes alone, even when the content was refused.
        EXPECT_EQ(read_file(dir.path() / "preferences.json"), c.content);
    }
}

TEST(Preferences, AFileOverTheSizeLimitIsUnreadable)
{
    TempDir dir;
    Preferences preferences;
    ASSERT_TRUE(preferences.initialize(dir.path()).has_value());
    const std::string member = R"({"theme":"light"})";
    struct Case {
        std::size_t size;
        ThemeSource expected;
    };
    // The limit itself is still allowed: 1,048,576 bytes are read, one more is not. The member
    // takes 17 bytes, so the first case is padded with 1,048,559 spaces.
    const Case cases[] = {
        {kPreferencesFileSizeLimit, ThemeSource::Light},
        {kPreferencesFileSizeLimit + 1, ThemeSource::Dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // White space after the value is JSON, so only the size can make the file unreadable.
        write_file(dir.path() / "preferences.json", member + std::string(c.size - member.size(), ' '));
        EXPECT_EQ(preferences.read_theme_preference(), c.expected);
    }
}

TEST(Preferences, WritesTheExactBytesAndReadsThemBack)
{
    TempDir dir;
    Preferences preferences;
    // Two levels below the temporary directory, so that a missing parent has to be created as
    // well.
    ASSERT_TRUE(preferences.initialize(dir.path() / "a" / "b").has_value());
    const auto file = dir.path() / "a" / "b" / "preferences.json";
    EXPECT_EQ(preferences.read_theme_preference(), ThemeSource::Dark);
    // Neither initialize nor the read above may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(file));
    // Dark comes twice so that writing the value already stored is covered too.
    for (const auto source : {ThemeSource::Light, ThemeSource::System, ThemeSource::Dark, ThemeSource::Dark}) {
        preferences.write_theme_preference(source);
        EXPECT_EQ(read_file(file), preferences_file_text(source));
        EXPECT_EQ(preferences.read_theme_preference(), source);
    }
    // Only the file itself remains: the temporary was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(Preferences, AFailedWriteIsSilentAndKeepsWhatIsThere)
{
    TempDir dir;
    Preferences preferences;
    ASSERT_TRUE(preferences.initialize(dir.path()).has_value());
    // A directory in the file's place cannot be replaced by a rename.
    std::filesystem::create_directory(dir.path() / "preferences.json");
    preferences.write_theme_preference(ThemeSource::Light);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "preferences.json"));
    // A directory cannot be read as a file, so the read falls back to Dark; Light here would mean
    // that the write had gone through.
    EXPECT_EQ(preferences.read_theme_preference(), ThemeSource::Dark);
}

TEST(Preferences, WithoutADirectoryReadsDarkAndWritesNothing)
{
    Preferences preferences;
    // Without a recorded directory there is no path to write to, so the call returns before it
    // touches the disk.
    preferences.write_theme_preference(ThemeSource::Light);
    EXPECT_EQ(preferences.read_theme_preference(), ThemeSource::Dark);
    EXPECT_EQ(preferences.data_directory(), std::nullopt);
}

TEST(Preferences, KeepsTheFirstDirectoryRecorded)
{
    TempDir dir;
    Preferences preferences;
    ASSERT_TRUE(preferences.initialize(dir.path() / "first").has_value());
    // The second call still succeeds and creates its directory, because initialize makes the
    // directory before it checks whether one is recorded.
    ASSERT_TRUE(preferences.initialize(dir.path() / "second").has_value());
    EXPECT_EQ(preferences.data_directory(), dir.path() / "first");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "second"));
}

TEST(Preferences, ADirectoryThatCannotBeMadeIsAnErrorAndRecordsNothing)
{
    TempDir dir;
    // A regular file standing where a parent directory is needed makes the creation fail whatever
    // the user's permissions are.
    write_file(dir.path() / "file", "");
    Preferences preferences;
    const auto initialized = preferences.initialize(dir.path() / "file" / "data");
    ASSERT_FALSE(initialized.has_value());
    EXPECT_EQ(initialized.error().operation, "mkdir");
    // The error returns before the recording step, so a later initialize with a usable directory
    // could still take effect.
    EXPECT_EQ(preferences.data_directory(), std::nullopt);
}

TEST(ThemeSourceWord, AcceptsOnlyTheThreeLowerCaseWords)
{
    // Both functions use the same word table, one by index and the other by search, so the way
    // back must end at the starting value.
    for (const auto source : {ThemeSource::Light, ThemeSource::Dark, ThemeSource::System})
        EXPECT_EQ(read_theme_source_word(theme_source_word(source)), source);
    // The comparison is exact: case is not folded and the trailing space in "system " is not
    // trimmed.
    for (const std::string_view word : {"Dark", "LIGHT", "", "system "})
        EXPECT_EQ(read_theme_source_word(word), std::nullopt) << word;
}

}  // namespace
}  // namespace talvaro::main
