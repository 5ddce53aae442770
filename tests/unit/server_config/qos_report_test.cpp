/*
 * Tests qos::Report, a process-wide singleton whose report() sends one QoS GET request per call
 * when qos_url is set. A local qos_server answers every request with a fixed status and records
 * the request heads; targets() extracts the path and query from each head. The fixture resets the
 * singleton's public fields before and after each test, because they persist across tests in the
 * process. Requests finish asynchronously, so each test pumps until the server sees them. It then
 * checks the frame through the report_target regex and the log through sc_test::read_log.
 */
#include "server_config/qos_report.h"

#include "foundation/device_info.h"
#include "foundation/json11.h"
#include "foundation/str_util.h"
#include "tests/unit/server_config/test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace {

// A QoS endpoint that records request targets and answers with status.
class qos_server {
public:
    explicit qos_server(int status = 200)
        : server_([status](net_test::conn& c) {
              c.read_request();
              // Any status other than 200 is sent with the reason text "Server Error". The body is
              // "ok", matching the Content-Length of 2.
              const std::string line = status == 200 ? "200 OK" : std::to_string(status) + " Server Error";
              c.send("HTTP/1.1 " + line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
              c.close();
          })
    {
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/qos/report"; }
    int hits() const { return server_.hits(); }
    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (const auto& head : server_.requests()) {
            // A request head reads "METHOD target HTTP/1.1", and the target is the text between
            // the first and second spaces.
            const auto sp1 = head.find(' ');
            out.push_back(head.substr(sp1 + 1, head.find(' ', sp1 + 1) - sp1 - 1));
        }
        return out;
    }

private:
    net_test::server server_;
};

// Puts the process's reporter back to its state at creation.
class QosReport : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Puts w back to "0", start_at_time to 0 and the other fields to empty. Without this, a seq or
    // start time from an earlier test would carry into the next one.
    static void reset()
    {
        auto* r = qos::Report::instance();
        r->qos_url.clear();
        r->start_at_time = 0;
        r->seq.clear();
        r->plat.clear();
        r->w = "0";
        r->n.clear();
        r->v.clear();
    }
    sc_test::pool_scope pool_;
};

// Capture groups: 1 seq, 2 W, 3 N, 4 step number, 5 step name, 6 OS, 7 J, 8 V, 9 PLAT, 10 device
// id. regex_match requires the whole target to match.
const std::regex report_target(
    R"(/qos/report\?data=ZY=\{G:1;S:([0-9a-f]{32});W:([^;]*);U:0;N:([^;]*);T:(\d+);(\w+);AGENT:;OS:([^;]+);)"
    R"(J:(\d+);V:([^;]*);PLAT:([^;]*);D:([0-9a-f]{32});\})");

TEST_F(QosReport, ReportsFollowTheFormatAndShareOneSeq)
{
    qos_server endpoint;
    auto* r = qos::Report::instance();
    r->qos_url = endpoint.url();
    r->v = "1.2.3.4";
    // The first report with an address starts the session. start_at_time becomes the current time,
    // within 2 s, and a 32-character seq is created.
    r->report(qos::Step::ShellStart, "ShellStart");
    const std::int64_t first_at = r->start_at_time;
    EXPECT_LE(std::abs(first_at - static_cast<std::int64_t>(std::time(nullptr))), 2);
    EXPECT_EQ(r->seq.size(), 32u);
    ASSERT_TRUE(sc_test::pump_until([&] { return endpoint.hits() == 1; }, 10000));

    r->start_at_time -= 7;  // as if the first report were seven seconds old
    r->plat = "steam";
    r->n = "player 1";
    r->report(qos::Step::LaunchGameStart, "LaunchGameStart");
    ASSERT_TRUE(sc_test::pump_until([&] { return endpoint.targets().size() == 2; }, 10000));
    // Pumps a little longer so that an unexpected extra request would show up in the size check.
    sc_test::pump_for(200);

    const auto targets = endpoint.targets();
    ASSERT_EQ(targets.size(), 2u);
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(targets[0], first, report_target)) << targets[0];
    ASSERT_TRUE(std::regex_match(targets[1], second, report_target)) << targets[1];
    // Both reports carry the same seq.
    EXPECT_EQ(first[1], r->seq);
    EXPECT_EQ(second[1], r->seq);
    EXPECT_EQ(first[2], "0");
    EXPECT_EQ(first[3], "");  // no connector yet: empty N and PLAT
    EXPECT_EQ(first[9], "");
    // ShellStart is step 1. LaunchGameStart is step 25 (second[4]).
    EXPECT_EQ(first[4], "1");
    EXPECT_EQ(first[5], "ShellStart");
    EXPECT_EQ(first[6], utils::get_os_name());
    EXPECT_EQ(first[7], "0");
    EXPECT_EQ(first[8], "1.2.3.4");
    EXPECT_EQ(first[10], utils::get_device_id());
    EXPECT_EQ(second[3], "player%201");
    EXPECT_EQ(second[4], "25");
    EXPECT_EQ(second[5], "LaunchGameStart");
    // J is seconds since start_at_time. The start was moved back 7 s, and up to 2 s more of test
    // time is allowed, giving the range 7 to 9.
    const int j = std::stoi(second[7].str());
    EXPECT_GE(j, 7);
    EXPECT_LE(j, 9);
    EXPECT_EQ(second[9], "steam");
    // The seq is also written to the log.
    EXPECT_NE(sc_test::read_log().find("report qos::seq = " + r->seq), std::string::npos);
}

TEST_F(QosReport, NoRequestWithoutQosAddress)
{
    qos_server endpoint;
    auto* r = qos::Report::instance();
    // Without an address, report does nothing: no start time, no seq, no request.
    r->report(qos::Step::ShellStart, "ShellStart");
    EXPECT_EQ(r->start_at_time, 0);
    EXPECT_EQ(r->seq, "");
    // qos_info is "" only while qos_url is empty.
    EXPECT_EQ(r->qos_info(), "");
    sc_test::pump_for(500);
    EXPECT_EQ(endpoint.hits(), 0);
}

TEST_F(QosReport, FailedReportIsLoggedAndNotRetried)
{
    qos_server endpoint(500);
    auto* r = qos::Report::instance();
    r->qos_url = endpoint.url();
    r->report(qos::Step::DownloadPkgFailed, "DownloadPkgFailed");
    ASSERT_TRUE(sc_test::pump_until(
        [&] {
            return sc_test::read_log().find("report qos failed, error:http response status: 500") !=
                   std::string::npos;
        },
        10000));
    // After one more second of pumping there is still only one hit, so a 500 answer is not
    // retried.
    sc_test::pump_for(1000);
    EXPECT_EQ(endpoint.hits(), 1);
}

TEST_F(QosReport, UserValuesCannotSplitTheRequest)
{
    qos_server endpoint;
    auto* r = qos::Report::instance();
    r->qos_url = endpoint.url();
    // n contains delimiters, including CRLF, that would start a new header line if they were sent
    // raw.
    r->n = "a b&c=d#e\r\nX: y";
    r->v = std::string(5000, 'v');
    r->report(qos::Step::DecompressPkgOk, "DecompressPkgOk");
    ASSERT_TRUE(sc_test::pump_until([&] { return endpoint.targets().size() == 1; }, 10000));
    sc_test::pump_for(200);
    const auto targets = endpoint.targets();
    ASSERT_EQ(targets.size(), 1u);
    const std::string& t = targets[0];
    // DecompressPkgOk is step 21. Every delimiter arrives percent-encoded.
    EXPECT_NE(t.find(";N:a%20b%26c%3Dd%23e%0D%0AX%3A%20y;T:21;DecompressPkgOk;AGENT:;"), std::string::npos)
        << t.substr(0, 300);
    // The 5000-character V arrives whole, followed by the closing fields.
    EXPECT_TRUE(t.ends_with(";V:" + std::string(5000, 'v') + ";PLAT:;D:" + utils::get_device_id() + ";}"));
}

TEST_F(QosReport, QosInfoCarriesTheReportingData)
{
    qos_server endpoint;
    auto* r = qos::Report::instance();
    r->qos_url = endpoint.url();
    // Taken before any report: the address is already set, but start_at_time is 0 and seq is
    // empty.
    const std::string before = r->qos_info();  // before any report: time 0, no seq
    r->report(qos::Step::ShellStart, "ShellStart");
    const std::string after = r->qos_info();
    sc_test::pump_until([&] { return endpoint.hits() == 1; }, 10000);

    // Each tuple holds the text, the expected start time and the expected seq. The second tuple
    // compares against the values that report set.
    for (const auto& [text, at, seq] :
         {std::tuple{before, std::int64_t{0}, std::string()}, std::tuple{after, r->start_at_time, r->seq}}) {
        const std::string prefix = "&qos_info=";
        ASSERT_TRUE(text.starts_with(prefix)) << text;
        std::string err;
        const auto info = json11::Json::parse(str_util::url_decode(text.substr(prefix.size())), err);
        ASSERT_EQ(err, "");
        EXPECT_EQ(info.object_items().size(), 4u);
        EXPECT_EQ(info["qos_url"].string_value(), endpoint.url());
        EXPECT_TRUE(info["start_at_time"].is_number());
        EXPECT_EQ(info["start_at_time"].int64_value(), at);
        EXPECT_EQ(info["seq"].string_value(), seq);
        EXPECT_EQ(info["device_id"].string_value(), utils::get_device_id());
    }
}

}  // namespace
