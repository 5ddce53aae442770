#include "net/write_behind.h"

#include "foundation/win_handle.h"
#include "net/file_sink.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t buffer = 4096;

std::string pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

std::string read_all(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class WriteBehind : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / (L"write_behind_" + std::to_wstring(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// Pieces smaller than, equal to and larger than a buffer, one file after
// another through one writer (as an archive's files go): once flush returns,
// every byte is on the file and the tap has seen each one in order.
TEST_F(WriteBehind, BytesAreOnTheFileInOrderOnceFlushReturns)
{
    net_fs::write_behind writer(buffer, 3);
    ASSERT_TRUE(writer.start());
    const std::vector<std::vector<std::size_t>> files = {
        {1, 4095, 1, 4096, 10000, 3},
        {buffer * 7 + 5},
        {},
        {buffer, buffer, buffer, buffer, 17},
    };
    for (bool through_writer : {true, false}) {
        for (std::size_t f = 0; f < files.size(); ++f) {
            SCOPED_TRACE(testing::Message() << "file " << f << (through_writer ? " through the writer" : ""));
            const fs::path path = dir_ / (L"f" + std::to_wstring(f));
            std::string want;
            for (std::size_t piece : files[f])
                want += pattern(piece, static_cast<unsigned>(want.size()));
            std::string tapped;
            net_fs::file_sink out(through_writer ? &writer : nullptr);
            ASSERT_TRUE(out.open(path, [&](const char* d, std::size_t n) { tapped.append(d, n); }));
            std::size_t at = 0;
            for (std::size_t piece : files[f]) {
                ASSERT_TRUE(out.write(want.data() + at, piece));
                at += piece;
            }
            ASSERT_TRUE(out.flush());
            EXPECT_EQ(read_all(path), want);  // the file is still open
            EXPECT_EQ(tapped, want);
            EXPECT_TRUE(out.close());
            EXPECT_EQ(read_all(path), want);
        }
    }
}

// Bytes placed in the reserved room and written from there are not copied;
// bytes placed after some framing are moved to the fill point; ordinary
// writes go between them. The file has every byte in order.
TEST_F(WriteBehind, BytesPlacedInTheReservedRoomAreWrittenInOrder)
{
    net_fs::write_behind writer(buffer, 2);
    ASSERT_TRUE(writer.start());
    const fs::path path = dir_ / L"reserved";
    net_fs::file_sink out(&writer);
    ASSERT_TRUE(out.open(path));
    std::string want;
    const std::size_t framing[] = {0, 3, 0, 7, 1};
    for (unsigned i = 0; i < 40; ++i) {
        std::size_t room = 0;
        char* at = out.reserve(room);
        ASSERT_NE(at, nullptr);
        ASSERT_GT(room, 0u);
        const std::size_t skip = std::min(framing[i % 5], room - 1);
        const std::string piece = pattern(std::min<std::size_t>(room - skip, 1000 + i * 37), i);
        std::memset(at, '#', skip);
        std::memcpy(at + skip, piece.data(), piece.size());
        ASSERT_TRUE(out.write(at + skip, piece.size()));
        want += piece;
        if (i % 4 == 3) {
            const std::string plain = pattern(500 + i, i + 100);
            ASSERT_TRUE(out.write(plain.data(), plain.size()));
            want += plain;
        }
    }
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_all(path), want);

    net_fs::file_sink alone;  // no writer: no room to offer
    ASSERT_TRUE(alone.open(dir_ / L"alone"));
    std::size_t room = 0;
    EXPECT_EQ(alone.reserve(room), nullptr);
}

// A file of the same name is replaced, not written over: nothing of the
// older, longer one is left after the new bytes. One that is held open
// without sharing fails with the system's code.
TEST_F(WriteBehind, OpenReplacesAFileOfTheSameName)
{
    const fs::path path = dir_ / L"again.bin";
    std::ofstream(path, std::ios::binary) << pattern(10000, 3);
    net_fs::file_sink out;
    ASSERT_TRUE(out.open(path));
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.close());
    EXPECT_EQ(read_all(path), "new");

    raii::unique_hfile held(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    net_fs::file_sink blocked;
    EXPECT_FALSE(blocked.open(path));
    EXPECT_EQ(blocked.last_error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    held.reset();
    EXPECT_EQ(read_all(path), "new");
}

// A write that fails on the writer's thread reaches the producer with the
// system's code, at a later write or at the flush, and the writer's next file
// starts clean.
TEST_F(WriteBehind, AFailedWriteReachesTheProducerWithItsCode)
{
    const fs::path path = dir_ / L"read_only_handle";
    std::ofstream(path, std::ios::binary) << "x";
    net_fs::write_behind writer(buffer, 2);
    ASSERT_TRUE(writer.start());
    for (std::size_t size : {std::size_t{10}, buffer * 9}) {
        SCOPED_TRACE(size);
        raii::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        writer.begin(file.get(), {});
        const std::string data = pattern(size, 1);
        bool ok = true;
        for (std::size_t at = 0; ok && at < data.size(); at += 100)
            ok = writer.write(data.data() + at, std::min<std::size_t>(100, data.size() - at));
        if (ok)
            ok = writer.drain();
        EXPECT_FALSE(ok);
        EXPECT_EQ(writer.error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        writer.cancel();
    }

    const fs::path good = dir_ / L"after";
    net_fs::file_sink out(&writer);
    ASSERT_TRUE(out.open(good));
    const std::string data = pattern(buffer * 3 + 1, 2);
    EXPECT_TRUE(out.write(data.data(), data.size()));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_all(good), data);
}

// A file given up while the writer still holds its buffers (one being
// written, the others queued) is removed, and the writer goes on with the
// next file whole.
TEST_F(WriteBehind, DiscardWhileTheWriterHoldsBuffersRemovesTheFile)
{
    net_fs::write_behind writer(buffer, 3);
    ASSERT_TRUE(writer.start());
    raii::unique_handle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    raii::unique_handle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(entered && release);
    std::atomic<int> taps{0};

    const fs::path path = dir_ / L"given_up";
    {
        net_fs::file_sink out(&writer);
        ASSERT_TRUE(out.open(path, [&](const char*, std::size_t) {
            if (taps++ == 0) {
                SetEvent(entered.get());
                WaitForSingleObject(release.get(), 10000);
            }
        }));
        const std::string data = pattern(buffer * 3, 3);
        ASSERT_TRUE(out.write(data.data(), data.size()));  // three buffers, the writer stopped at the first
        ASSERT_EQ(WaitForSingleObject(entered.get(), 10000), WAIT_OBJECT_0);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            SetEvent(release.get());
        });
        out.discard();
        releaser.join();
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_GE(taps.load(), 1);
    EXPECT_LE(taps.load(), 3);

    const fs::path next = dir_ / L"next";
    net_fs::file_sink out(&writer);
    ASSERT_TRUE(out.open(next));
    const std::string data = pattern(buffer * 5 + 3, 4);
    EXPECT_TRUE(out.write(data.data(), data.size()));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_all(next), data);
}

}  // namespace
