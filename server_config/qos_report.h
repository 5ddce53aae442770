#pragma once
// QoS step reports: one fire-and-forget GET to the QoS endpoint per milestone
// of a launch, all reports of a process under one sequence id.

#include <cstdint>
#include <string>

namespace qos {

enum class Step : int {
    ShellStart = 1,
    DownloadPkgStart = 10,
    DownloadPkgOk = 11,
    DownloadPkgFailed = 12,
    DecompressPkgStart = 20,
    DecompressPkgOk = 21,
    LaunchGameStart = 25,
    LaunchGameOk = 26,
    LaunchGameFailed = 27,
};

class Report {
public:
    // The process's reporter; never destroyed.
    static Report* instance();

    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Sends one report and returns at once; nothing while qos_url is empty.
    // The first report fixes start_at_time and seq for the process.
    void report(Step step, const char* step_name);

    // "&qos_info=" and the reporting data for the game command; "" while
    // qos_url is empty.
    std::string qos_info() const;

    std::string qos_url;             // empty: reporting off
    std::int64_t start_at_time = 0;  // seconds since the Unix epoch of the first report
    std::string seq;
    std::string plat;
    std::string w = "0";
    std::string n;  // user id
    std::string v;  // launcher version

private:
    Report() = default;

    // Replies are ignored; a failure is logged and not repeated.
    static void on_report_sent(const char* error);
};

}  // namespace qos
