/*
 * Checks that read_file_bytes returns true with the exact file bytes in out, and returns false
 * with out emptied for a missing path or a folder.
 */
#include "foundation/file_bytes.h"
#include "tests/unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

TEST(FileBytes, ReadsWholeFilesAndRefusesWhatIsNotOne)
{
    test_support::temp_folder dir;
    std::string every_byte;
    // 76800 bytes cycle through all 256 values 300 times. This shows that no NUL, CR or LF byte is
    // altered or stops the read.
    for (int i = 0; i < 256 * 300; ++i)
        every_byte += static_cast<char>(i & 0xFF);
    struct row {
        const char* name;
        const char* file;
        const std::string* content;  // null: nothing is written there
        bool ok;
    };
    const std::string empty;
    const row rows[] = {
        {"every byte value, NUL and CR LF included", "bytes.bin", &every_byte, true},
        {"an empty file", "empty.txt", &empty, true},
        {"a file that is not there", "missing.txt", nullptr, false},
        {"a folder", ".", nullptr, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.content)
            std::ofstream(dir / r.file, std::ios::binary) << *r.content;
        // "stale" shows that out is replaced, not appended to, and is cleared on failure.
        std::string out = "stale";
        EXPECT_EQ(utils::read_file_bytes(dir / r.file, out), r.ok);
        EXPECT_EQ(out, r.ok ? *r.content : std::string());
    }
}
