#include "net/receive_ring.h"

#include <gtest/gtest.h>

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 151 + (i >> 7)) & 0xFF);
    return s;
}

// Hands out data in pieces of the given sizes (round and round), then ends
// with end_code; WANT_READ is given once between pieces, as a non-blocking
// socket might.
struct scripted_source {
    std::string data;
    std::vector<std::size_t> pieces;
    int end_code = 0;
    std::size_t pos = 0;
    std::size_t turn = 0;
    bool idle = false;

    int operator()(unsigned char* buf, std::size_t len)
    {
        idle = !idle;
        if (idle)
            return MBEDTLS_ERR_SSL_WANT_READ;
        if (pos == data.size())
            return end_code;
        const std::size_t n = std::min({len, pieces[turn++ % pieces.size()], data.size() - pos});
        std::memcpy(buf, data.data() + pos, n);
        pos += n;
        return static_cast<int>(n);
    }
};

// Reads everything in pieces of the given sizes until the ring gives a code.
std::pair<std::string, int> drain(https::receive_ring& ring, const std::vector<std::size_t>& pieces)
{
    std::string got;
    std::vector<unsigned char> buf(*std::max_element(pieces.begin(), pieces.end()));
    for (std::size_t turn = 0;; ++turn) {
        const int n = ring.read(buf.data(), pieces[turn % pieces.size()], 5000);
        if (n <= 0)
            return {got, n};
        got.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
    }
}

// A small ring goes round many times, with receives and reads of sizes that
// do not divide it: every byte comes out once, in order, then the end.
TEST(ReceiveRing, BytesComeOutInOrderAcrossTheWrap)
{
    struct shape {
        std::size_t size, max_receive;
        std::vector<std::size_t> received, read;
    };
    const shape shapes[] = {
        {64, 24, {1, 7, 50, 24}, {5, 17, 100, 1}},
        {100, 100, {100}, {3}},
        {16, 1, {1}, {16, 2}},
    };
    for (const auto& sh : shapes) {
        SCOPED_TRACE("ring of " + std::to_string(sh.size));
        https::receive_ring ring(sh.size, sh.max_receive);
        scripted_source src{pattern(20000), sh.received};
        ASSERT_TRUE(ring.start(std::ref(src)));
        const auto [got, code] = drain(ring, sh.read);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(got == src.data) << "got " << got.size() << " bytes of " << src.data.size();
        unsigned char b;
        EXPECT_EQ(ring.read(&b, 1, 0), 0) << "the end is given again";
    }
}

// peek shows what read will return without taking it; ready counts it.
TEST(ReceiveRing, PeekDoesNotTakeTheBytes)
{
    https::receive_ring ring(32, 32);
    scripted_source src{"header and body", {100}};
    ASSERT_TRUE(ring.start(std::ref(src)));
    const auto deadline = clock_type::now() + std::chrono::seconds(5);
    while (ring.ready(15) < 15 && clock_type::now() < deadline)
        Sleep(1);
    ASSERT_EQ(ring.ready(15), 15u);
    unsigned char head[6] = {};
    EXPECT_EQ(ring.peek(head, sizeof head), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 6), "header");
    unsigned char all[32] = {};
    EXPECT_EQ(ring.read(all, sizeof all, 0), 15);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all), 15), "header and body");
    EXPECT_EQ(ring.peek(head, sizeof head), 0u);
}

// A receive that fails (the socket's time-out, a reset) reaches the reader
// with its code, after every byte received before it, and stays.
TEST(ReceiveRing, TheSourcesErrorFollowsItsData)
{
    for (int code : {MBEDTLS_ERR_SSL_TIMEOUT, MBEDTLS_ERR_NET_CONN_RESET, MBEDTLS_ERR_NET_RECV_FAILED}) {
        SCOPED_TRACE(code);
        https::receive_ring ring(64, 16);
        scripted_source src{pattern(1000), {13}, code};
        ASSERT_TRUE(ring.start(std::ref(src)));
        const auto [got, end] = drain(ring, {40});
        EXPECT_EQ(end, code);
        EXPECT_TRUE(got == src.data);
        unsigned char b;
        EXPECT_EQ(ring.read(&b, 1, 0), code);
    }
}

// A source that waits (a silent peer): read gives up after its own bound and
// can be called again; stop returns once the source does (as a shut-down
// socket makes recv return), and a ring that is full waits for no reader.
TEST(ReceiveRing, WaitsAreBoundedAndStopEndsThem)
{
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    {
        https::receive_ring ring(64, 64);
        ASSERT_TRUE(ring.start([&](unsigned char*, std::size_t) {
            return WaitForSingleObject(release, 10000) == WAIT_OBJECT_0 ? MBEDTLS_ERR_NET_CONN_RESET
                                                                        : MBEDTLS_ERR_SSL_TIMEOUT;
        }));
        unsigned char b;
        const auto start = clock_type::now();
        EXPECT_EQ(ring.read(&b, 1, 200), MBEDTLS_ERR_SSL_WANT_READ);
        const double waited = std::chrono::duration<double>(clock_type::now() - start).count();
        EXPECT_GE(waited, 0.15);
        EXPECT_LT(waited, 5.0);
        SetEvent(release);
        EXPECT_EQ(ring.read(&b, 1, 5000), MBEDTLS_ERR_NET_CONN_RESET);
        ring.stop();
        EXPECT_FALSE(ring.running());
    }
    {
        // Endless data, never read: the receiver fills the ring and waits for room.
        std::atomic<int> receives{0};
        https::receive_ring ring(64, 16);
        ASSERT_TRUE(ring.start([&](unsigned char* buf, std::size_t len) {
            ++receives;
            std::memset(buf, 'x', len);
            return static_cast<int>(len);
        }));
        const auto deadline = clock_type::now() + std::chrono::seconds(5);
        while (ring.ready(64) < 64 && clock_type::now() < deadline)
            Sleep(1);
        EXPECT_EQ(ring.ready(64), 64u);
        const int filled = receives.load();
        Sleep(50);
        EXPECT_EQ(receives.load(), filled) << "the receiver went on with the ring full";
        ring.stop();
        EXPECT_FALSE(ring.running());
        // Started again, it begins empty.
        scripted_source src{"again", {5}};
        ASSERT_TRUE(ring.start(std::ref(src)));
        const auto [got, code] = drain(ring, {64});
        EXPECT_EQ(got, "again");
        EXPECT_EQ(code, 0);
    }
    CloseHandle(release);
}

}  // namespace
