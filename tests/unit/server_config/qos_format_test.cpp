/*
 * Tests the pure formatting functions of qos. report_url builds a GET target whose data parameter
 * is a ZY={...} frame of semicolon-separated KEY:value fields taken from report_values.
 * encode_value percent-encodes each value. qos_info_text builds an "&qos_info=" parameter that
 * holds an encoded JSON object. The tests pin the exact frame for plain values and check that any
 * byte that could end a field, the query or the request line appears only in encoded form.
 */
#include "server_config/qos_format.h"

#include "foundation/json11.h"
#include "foundation/str_util.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Values with nothing to encode, so the frame can be compared literally. n and plat are empty.
qos::report_values sample()
{
    qos::report_values v;
    v.qos_url = "http://qos.example/r";
    v.seq = "0123456789abcdef0123456789abcdef";
    v.w = "0";
    v.n = "";
    v.step = 25;
    v.step_name = "LaunchGameStart";
    v.os = "Windows10";
    v.elapsed_s = 3;
    v.v = "1.0.0.1";
    v.plat = "";
    v.device_id = "fedcba9876543210fedcba9876543210";
    return v;
}

TEST(QosReportUrl, PlainValuesGiveTheFrameAsIs)
{
    // The field order is fixed: G, S (seq), W, U, N, T (step number), then the step name without a
    // key, an empty AGENT, OS, J (elapsed seconds), V, PLAT and D (device id).
    EXPECT_EQ(qos::report_url(sample()),
              "http://qos.example/r?data=ZY={G:1;S:0123456789abcdef0123456789abcdef;W:0;U:0;N:;T:25;"
              "LaunchGameStart;AGENT:;OS:Windows10;J:3;V:1.0.0.1;PLAT:;D:fedcba9876543210fedcba9876543210;}");
}

// A value must never end a field, the query, or the request line.
TEST(QosReportUrl, ValuesAreEncodedAndTheFrameKept)
{
    auto v = sample();
    // Each reserved byte becomes %XX in uppercase hex. The multi-byte character is encoded one
    // UTF-8 byte at a time.
    v.n = "a b#c&d=e;f:g}\r\nGET /";
    v.v = "2.0 beta";
    v.plat = "qq+game/中";
    v.w = "%";
    const std::string url = qos::report_url(v);
    EXPECT_NE(url.find(";N:a%20b%23c%26d%3De%3Bf%3Ag%7D%0D%0AGET%20%2F;T:25;"), std::string::npos) << url;
    EXPECT_NE(url.find(";V:2.0%20beta;"), std::string::npos) << url;
    EXPECT_NE(url.find(";PLAT:qq%2Bgame%2F%E4%B8%AD;"), std::string::npos) << url;
    EXPECT_NE(url.find(";W:%25;"), std::string::npos) << url;
    // The check starts at '?' because the address's own slashes are legitimate.
    const std::string data = url.substr(url.find('?'));
    for (char bad : std::string(" #&\r\n+/"))
        EXPECT_EQ(data.find(bad), std::string::npos) << "raw byte " << int(bad) << " in " << data;
}

TEST(QosReportUrl, LongReportsAreNotCut)
{
    auto v = sample();
    // A 5000-character value is not truncated, and the frame still ends with its final fields.
    v.n = std::string(5000, 'u');
    v.plat = "steam";
    const std::string url = qos::report_url(v);
    EXPECT_GT(url.size(), 5000u);
    EXPECT_TRUE(url.ends_with(";PLAT:steam;D:fedcba9876543210fedcba9876543210;}"));
}

TEST(QosReportUrl, ElapsedSecondsBeyondThirtyTwoBits)
{
    auto v = sample();
    // 5000000000 is above 2^32 (4294967296), so the elapsed time must be printed from a 64-bit
    // value.
    v.elapsed_s = 5000000000LL;
    EXPECT_NE(qos::report_url(v).find(";J:5000000000;"), std::string::npos);
}

TEST(QosEncodeValue, Table)
{
    // Unreserved characters (letters, digits, -._~) pass through. Every other byte, including
    // control bytes and 0xFF, becomes %XX in uppercase hex.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "%20"},
        {"\x01\x7f\xff", "%01%7F%FF"},
        {"{\"}", "%7B%22%7D"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(qos::encode_value(in), out) << in;
}

TEST(QosInfo, EmptyWithoutQosAddress)
{
    // An empty QoS address gives "", so the parameter is left out entirely.
    EXPECT_EQ(qos::qos_info_text("", 1700000000, "s", "d"), "");
}

TEST(QosInfo, DecodesToTheFourKeysInJsonElevenTextForm)
{
    // 4102444800 is above 2^31, so the start time must survive as a 64-bit number.
    const std::string text = qos::qos_info_text("http://qos.example/r?a=1&b=2", 4102444800LL, "seq value",
                                                "0123456789abcdef0123456789abcdef");
    const std::string prefix = "&qos_info=";
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    const std::string value = text.substr(prefix.size());
    // No JSON or query delimiter may appear raw, so the value can sit inside a query string.
    for (char raw : std::string("{}\":&= "))
        EXPECT_EQ(value.find(raw), std::string::npos) << "raw '" << raw << "' in " << value;

    const std::string decoded = str_util::url_decode(value);
    // Keys appear in sorted order with json11's ", " and ": " separators. start_at_time is a
    // number, not a string.
    EXPECT_EQ(decoded,
              "{\"device_id\": \"0123456789abcdef0123456789abcdef\", \"qos_url\": "
              "\"http://qos.example/r?a=1&b=2\", "
              "\"seq\": \"seq value\", \"start_at_time\": 4102444800}");
    std::string err;
    const auto info = json11::Json::parse(decoded, err);
    ASSERT_EQ(err, "");
    EXPECT_EQ(info.object_items().size(), 4u);
    EXPECT_EQ(info["qos_url"].string_value(), "http://qos.example/r?a=1&b=2");
    EXPECT_EQ(info["start_at_time"].int64_value(), 4102444800LL);
    EXPECT_EQ(info["seq"].string_value(), "seq value");
    EXPECT_EQ(info["device_id"].string_value(), "0123456789abcdef0123456789abcdef");
}

}  // namespace
