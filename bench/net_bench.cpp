// Measures the launcher's own download and extraction paths for
// bench/net_bench.sh:
//   net_bench download <url> <file>
//   net_bench unpack <archive> <folder>
// Prints one line: "setup=<s> seconds=<s> bytes=<n> peak_ws_mib=<m> result=<ok|text>". setup
// is the once-per-process load of the system root certificates (https only),
// which seconds does not include.

#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "net/async_http.h"
#include "net/co_zip.h"
#include "net/root_certs.h"
#include "net/zip.h"

#include <windows.h>
// needs the types of windows.h
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Where a run ends: set by the completion callback and polled by tick_until_finished. An empty
// error means success, and both the printed result and the exit code read it that way.
struct outcome {
    bool finished = false;
    std::string error;
};

void tick_until_finished(const outcome& o)
{
    // Runs this thread's task pool until a callback marks the outcome finished. The 1 ms sleep
    // keeps the wait from spinning a core, so seconds may include about one sleep past the real
    // end.
    while (!o.finished) {
        task_pool::tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Bytes to MiB for the report; e.g. a peak of 52428800 bytes prints as 50.0.
double mib(SIZE_T bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: net_bench download <url> <file> | unpack <archive> <folder>\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::string arg1 = str_util::from_wide(argv[2]);
    const std::string arg2 = str_util::from_wide(argv[3]);
    task_pool::attach();

    outcome o;
    std::uint64_t bytes = 0;
    double setup = 0;
    // A prefix test: only https addresses pay for the root certificate load. It is timed apart and
    // before start, so seconds leaves it out.
    if (arg1.rfind("https:", 0) == 0) {
        const auto t = std::chrono::steady_clock::now();
        https::root_certs();
        setup = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    const auto start = std::chrono::steady_clock::now();
    if (mode == L"download") {
        async_http::http_download(arg1, arg2,
                                  [&](const char* err, const char*, int) {
                                      // A null error pointer is success, stored as the empty text.
                                      o.error = err ? err : "";
                                      o.finished = true;
                                  },
                                  {});
        tick_until_finished(o);
        std::error_code ec;
        // The size of the saved file; on failure this overload returns the largest uintmax_t.
        bytes = std::filesystem::file_size(std::filesystem::path(argv[3]), ec);
    } else if (mode == L"unpack") {
        const auto cb = [&](const std::string& err, long, long, bool finished) {
            // Progress calls are ignored; only the final call ends the wait.
            if (finished) {
                o.error = err;
                o.finished = true;
            }
        };
        // Type 1 is unpacked by un_zip, and any other result by un_7z.
        if (co::zip::detect_archive_type(argv[2]) == 1)
            zip::un_zip(argv[2], argv[3], cb);
        else
            zip::un_7z(argv[2], argv[3], cb);
        tick_until_finished(o);
        std::error_code ec;
        // Sums the sizes of the regular files below the folder, stopping at the first iteration
        // error.
        for (std::filesystem::recursive_directory_iterator it(argv[3], ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file(ec))
                bytes += it->file_size(ec);
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    // The peak over the whole process, setup included. pmc starts zeroed, so a failed query prints
    // 0.
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    std::printf("setup=%.3f seconds=%.3f bytes=%llu peak_ws_mib=%.1f result=%s\n", setup, seconds,
                static_cast<unsigned long long>(bytes), mib(pmc.PeakWorkingSetSize),
                o.error.empty() ? "ok" : o.error.c_str());
    task_pool::clear();
    return o.error.empty() ? 0 : 1;
}
