/*
 * Tests the log module. log_detail::vformat builds a message capped at max_message bytes without
 * splitting a UTF-8 character, and time_prefix renders the "<YYYY-MM-DD HH:MM:SS> " stamp. A
 * log_detail::logger writes nothing until its first init, which creates folders, truncates the
 * file and writes start_line; any later init is ignored. The last test drives the process-wide
 * log_init and log_printf from eight threads, then reads the file back to show that every line is
 * whole and every call returned its own text.
 */
#include "foundation/log.h"

#include "tests/unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns variadic arguments into the va_list that log_detail::vformat takes, so tests can call it
// like printf.
std::string format(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::string out = log_detail::vformat(fmt, args);
    va_end(args);
    return out;
}

// The file's lines without their line ends (the log is written in text mode).
std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::string bytes = test_support::read_file(path);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        // A last line without a newline still counts, and a final newline adds no empty line, so
        // "a\r\nb\n" gives "a" and "b".
        if (nl == std::string::npos)
            nl = bytes.size();
        std::string line = bytes.substr(pos, nl - pos);
        // Text mode may write \r\n; dropping the \r lets lines compare with plain strings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

// Matches the stamp, for example "<2024-01-02 03:04:05> ", and captures each number.
const std::regex prefix_re(R"(<(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})> )");
// One for "<", 10 for the date, one space, 8 for the time, one for ">" and one space make 22.
constexpr std::size_t prefix_size = 22;

// Message part of a log line, or a failure when the prefix is wrong.
std::string message_of(const std::string& line)
{
    std::smatch m;
    // Only the first 22 bytes are matched, so the message itself may contain anything.
    const std::string head = line.substr(0, prefix_size);
    if (!std::regex_match(head, m, prefix_re)) {
        ADD_FAILURE() << "bad line: " << line.substr(0, 80);
        return {};
    }
    int month = std::stoi(m[2]), day = std::stoi(m[3]), hour = std::stoi(m[4]);
    int minute = std::stoi(m[5]), second = std::stoi(m[6]);
    // A second of 60 is allowed, for a leap second.
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
                second <= 60)
        << line;
    return line.substr(prefix_size);
}

TEST(log_prefix, fields_are_zero_padded)
{
    struct row {
        int year, mon, mday, hour, min, sec;
        const char* expected;
    };
    const row rows[] = {
        {2024, 0, 2, 3, 4, 5, "<2024-01-02 03:04:05> "},
        {1999, 11, 31, 23, 59, 59, "<1999-12-31 23:59:59> "},
        {2030, 9, 10, 0, 0, 0, "<2030-10-10 00:00:00> "},
    };
    for (const row& r : rows) {
        std::tm t{};
        // std::tm counts years from 1900 and months from 0, so tm_mon 0 must print as 01.
        t.tm_year = r.year - 1900;
        t.tm_mon = r.mon;
        t.tm_mday = r.mday;
        t.tm_hour = r.hour;
        t.tm_min = r.min;
        t.tm_sec = r.sec;
        EXPECT_EQ(log_detail::time_prefix(t), r.expected);
    }
}

TEST(log_format, cut_at_limit_and_terminated)
{
    const std::size_t max = log_detail::max_message;
    // Common conversions, including %lld and %zu, pass through unchanged.
    EXPECT_EQ(format("%s=%d %lld %zu", "n", -3, 1234567890123LL, std::size_t{7}), "n=-3 1234567890123 7");
    EXPECT_EQ(format("%s", std::string(max, 'x').c_str()), std::string(max, 'x'));
    // 5000 bytes and max + 1 bytes both come back as exactly max bytes.
    EXPECT_EQ(format("%s", std::string(5000, 'y').c_str()), std::string(max, 'y'));
    EXPECT_EQ(format("%s", std::string(max + 1, 'z').c_str()), std::string(max, 'z'));

    // A cut through a three-byte character drops the partial character.
    const std::string han = "\xe4\xb8\xad";
    struct row {
        std::size_t lead;
        const char* tail;
        std::string expected;
    };
    // Each row is lead 'a' bytes, a three-byte character, then tail. With max-1 or max-2, one or
    // two bytes of the character fall inside the limit and are dropped. With max-3 it fits
    // exactly. With max-4 and "!" the limit is filled, and with "!?" only the "?" is lost.
    const row rows[] = {
        {max - 1, "", std::string(max - 1, 'a')},
        {max - 2, "", std::string(max - 2, 'a')},
        {max - 3, "", std::string(max - 3, 'a') + han},
        {max - 4, "!", std::string(max - 4, 'a') + han + "!"},
        {max - 4, "!?", std::string(max - 4, 'a') + han + "!"},
    };
    for (const row& r : rows) {
        std::string out = format("%s%s%s", std::string(r.lead, 'a').c_str(), han.c_str(), r.tail);
        // EXPECT_TRUE rather than EXPECT_EQ keeps the multi-kilobyte strings out of the failure
        // message.
        EXPECT_TRUE(out == r.expected)
            << "lead " << r.lead << ": got " << out.size() << " bytes, ending " << out.substr(out.size() - 5);
    }
}

TEST(log_logger, init_creates_folders_truncates_and_happens_once)
{
    test_support::temp_folder dir;
    const auto first = dir / L"a" / L"b\u4e2d" / L"shell.log";
    const auto second = dir / L"other" / L"x.log";
    std::filesystem::create_directories(first.parent_path());
    test_support::write_file(first, "old content\n");

    log_detail::logger log;
    // Written before init, so it is lost; the file holds only what comes after.
    log.write_line("before init");
    log.init(first);
    EXPECT_TRUE(log.enabled());
    log.write_line("one");
    log.init(second);  // changes nothing
    log.write_line("two");

    auto lines = read_lines(first);
    // There are three lines, start_line then "one" and "two"; "old content" is gone, so init
    // truncated the file.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], log_detail::start_line);
    EXPECT_EQ(message_of(lines[1]), "one");
    EXPECT_EQ(message_of(lines[2]), "two");
    // The ignored second init did not even create its folder.
    EXPECT_FALSE(std::filesystem::exists(second.parent_path()));
}

TEST(log_logger, folder_that_cannot_be_made_keeps_logging_off)
{
    test_support::temp_folder dir;
    test_support::write_file(dir / L"blocker", "a file where a folder should be");
    log_detail::logger log;
    // The path runs through a regular file, so its folders cannot be created and init fails.
    log.init(dir / L"blocker" / L"sub" / L"shell.log");
    EXPECT_FALSE(log.enabled());
    log.write_line("lost");
    log.init(dir / L"ok.log");  // the first call decided
    // A failed first init still counts as the only one, and nothing is created for the later path.
    EXPECT_FALSE(std::filesystem::exists(dir / L"ok.log"));
}

// The process-wide log: every check that depends on it being uninitialised
// lives in this one test.
TEST(log_process, lines_from_many_threads_stay_whole)
{
    test_support::temp_folder dir;
    wchar_t old_cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, old_cwd);
    // The temp folder becomes the working directory, so a log file written relative to it is
    // caught by the checks at the end.
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));

    // Before log_init, log_printf still returns the formatted text, but the line is not written.
    EXPECT_EQ(log_printf("before %s %d", "init", 1), "before init 1");
    const auto path = dir / L"log" / L"shell.log";
    log_init(path);
    EXPECT_EQ(log_printf("%s", "\xe4\xb8\xad\xe6\x96\x87 text"), "\xe4\xb8\xad\xe6\x96\x87 text");
    EXPECT_EQ(log_printf("%s", std::string(5000, 'L').c_str()), std::string(log_detail::max_message, 'L'));

    const int threads = 8, per_thread = 150;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                // Lengths vary so that a torn line cannot look whole.
                std::string pad(static_cast<std::size_t>((t * 37 + i * 13) % 300),
                                static_cast<char>('a' + t));
                // For example, t = 1 and i = 2 give a pad of 63 'b' bytes, since (37 + 26) % 300 =
                // 63.
                std::string got = log_printf("T%d-%d %s", t, i, pad.c_str());
                // The returned string must belong to this call even while other threads format at
                // the same time.
                if (got != "T" + std::to_string(t) + "-" + std::to_string(i) + " " + pad)
                    ADD_FAILURE() << "returned text of another call: " << got.substr(0, 40);
            }
        });
    }
    for (auto& th : pool)
        th.join();
    log_init(dir / L"second.log");  // changes nothing
    log_printf("last");

    auto lines = read_lines(path);
    // One start_line, the two lines written before the threads, 8 × 150 thread lines and "last";
    // "before init 1" is absent.
    ASSERT_EQ(lines.size(), 1u + 2u + threads * per_thread + 1u);
    EXPECT_EQ(lines[0], log_detail::start_line);
    EXPECT_EQ(message_of(lines[1]), "\xe4\xb8\xad\xe6\x96\x87 text");
    EXPECT_EQ(message_of(lines[2]), std::string(log_detail::max_message, 'L'));
    EXPECT_EQ(message_of(lines.back()), "last");

    std::set<std::pair<int, int>> seen;
    // Skips the first three lines and the final "last".
    for (std::size_t n = 3; n + 1 < lines.size(); ++n) {
        std::string body = message_of(lines[n]);
        int t = -1, i = -1, used = 0;
        // %n stores how many characters were consumed but is not counted in the return value, so 2
        // means both numbers were read.
        ASSERT_EQ(std::sscanf(body.c_str(), "T%d-%d %n", &t, &i, &used), 2) << body.substr(0, 60);
        ASSERT_TRUE(t >= 0 && t < threads && i >= 0 && i < per_thread) << body.substr(0, 60);
        // The pad must have the length and letter its thread and index give, so a line mixed from
        // two calls fails here.
        EXPECT_EQ(body.substr(static_cast<std::size_t>(used)),
                  std::string(static_cast<std::size_t>((t * 37 + i * 13) % 300), static_cast<char>('a' + t)));
        seen.emplace(t, i);
    }
    // 1200 distinct pairs over exactly 1200 thread lines means each call wrote exactly one line.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));

    // No default log.txt appeared in the working directory, and the ignored second init created
    // nothing.
    EXPECT_FALSE(std::filesystem::exists(dir / L"log.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / L"second.log"));
    SetCurrentDirectoryW(old_cwd);
}

}  // namespace
