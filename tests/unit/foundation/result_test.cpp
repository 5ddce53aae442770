/*
 * Tests utils::result. A default-built one is success, with code 0, empty text and a null
 * c_str_or_null. Anything built by result::failure is a failure whatever its code and text, and
 * c_str_or_null then points at that text, even when it is empty.
 */
#include "foundation/result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(result, success_and_failure)
{
    const utils::result ok;
    EXPECT_TRUE(ok.ok());
    EXPECT_TRUE(static_cast<bool>(ok));
    EXPECT_EQ(ok.code(), 0u);
    EXPECT_EQ(ok.text(), "");
    EXPECT_EQ(ok.c_str_or_null(), nullptr);

    // A failure stays one without a code, and without a text.
    struct row {
        std::string text;
        std::uint32_t code;
    };
    // Rows with code 0, empty text, or both show that neither marks success.
    const row rows[] = {{"open file x failed! wres:5", 5}, {"MapViewOfFile failed!", 0}, {"", 0}, {"", 87}};
    for (const row& r : rows) {
        const utils::result failed = utils::result::failure(r.text, r.code);
        EXPECT_FALSE(failed.ok()) << r.text << " " << r.code;
        EXPECT_FALSE(static_cast<bool>(failed));
        EXPECT_EQ(failed.code(), r.code);
        EXPECT_EQ(failed.text(), r.text);
        ASSERT_NE(failed.c_str_or_null(), nullptr);
        EXPECT_EQ(std::string(failed.c_str_or_null()), r.text);
    }
}

}  // namespace
