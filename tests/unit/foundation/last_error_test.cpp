/*
 * Tests utils::last_error, which captures the thread's Win32 last-error code when it is
 * constructed, so later calls that overwrite that code cannot change what it reports. Also tested
 * are the helpers that turn a code into text: failed_text, error_message, and the results built by
 * fail and fail_last_error.
 */
#include "foundation/last_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(last_error, is_read_once_and_put_back)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Constructed right after SetLastError, so it holds 5 (ERROR_ACCESS_DENIED).
    const utils::last_error err;
    SetLastError(ERROR_SUCCESS);  // what a log line in between may do
    EXPECT_EQ(err.code(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(err.failed("replacing C:\\g\\a.exe"), "replacing C:\\g\\a.exe failed, error 5");

    const utils::result r = err.fail("moving aside x");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.code(), 5u);
    EXPECT_EQ(r.text(), "moving aside x failed, error 5");

    // Neither failed nor fail wrote the thread's value; only restore puts the saved code back.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    err.restore();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    SetLastError(ERROR_FILE_NOT_FOUND);
    // fail_last_error reads the current value, 2 for ERROR_FILE_NOT_FOUND, and passes UTF-8 text
    // through unchanged.
    const utils::result missing = utils::fail_last_error("reading \xe6\xb8\xb8\xe6\x88\x8f");
    EXPECT_EQ(missing.code(), 2u);
    EXPECT_EQ(missing.text(), "reading \xe6\xb8\xb8\xe6\x88\x8f failed, error 2");
}

TEST(last_error, failed_text)
{
    EXPECT_EQ(utils::failed_text("", 0), " failed, error 0");
    // The code prints as unsigned decimal, so the largest DWORD is not shown as -1.
    EXPECT_EQ(utils::failed_text("x", 0xFFFFFFFFu), "x failed, error 4294967295");
}

TEST(last_error, message_is_the_system_text_with_the_code)
{
    for (const DWORD code :
         {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_DISK_FULL}}) {
        const std::string text = utils::error_message(code);
        const std::string suffix = " (" + std::to_string(code) + ")";
        // At least one character of message text must come before the " (code)" suffix.
        ASSERT_GT(text.size(), suffix.size() + 1) << text;
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
        // One line: the system's trailing line break is gone.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.front(), ' ') << text;
        // The system text is trimmed at both ends before the suffix is added.
        EXPECT_NE(text[text.size() - suffix.size() - 1], ' ') << text;
    }
    // A code the system has no text for still says which one it was.
    EXPECT_EQ(utils::error_message(999999), "error 999999");
}

}  // namespace
