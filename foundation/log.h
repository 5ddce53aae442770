#pragma once
// Process-wide plain-text log: one file, chosen once by log_init; every line is
// "<YYYY-MM-DD HH:MM:SS> message\n", appended with the file opened and closed
// around it so a crash never loses a written line. Text is UTF-8.

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#if defined(__GNUC__)
#define LOG_PRINTF_CHECK __attribute__((format(gnu_printf, 1, 2)))
#else
#define LOG_PRINTF_CHECK
#endif

// Only the first call does anything: it creates the missing folders, truncates
// the file and writes the start line. Before it, nothing is written anywhere.
void log_init(const std::filesystem::path& path);

// Formats the message (cut at log_detail::max_message bytes), appends it as one
// line when the log is on, and returns the message without prefix or newline.
// Safe to call from any thread. Never pass foreign text as the format.
std::string log_printf(const char* fmt, ...) LOG_PRINTF_CHECK;

#undef LOG_PRINTF_CHECK

// For a catch block that ends an exception's way (a task, a window procedure,
// a coroutine, a library's callback): logs "<where> threw: <what>", with
// "unknown exception" for what is not a std::exception. Never throws; does
// nothing outside a catch block.
void log_caught(const char* where) noexcept;

namespace log_detail {

inline constexpr std::size_t max_message = 4095;
inline constexpr const char* start_line = "=====================start=====================";

// "<YYYY-MM-DD HH:MM:SS> " from broken-down local time.
std::string time_prefix(const std::tm& t);

// printf-style formatting cut at max_message bytes; a cut never leaves half a
// UTF-8 sequence at the end.
std::string vformat(const char* fmt, std::va_list args);

// One log file; the process-wide log is one instance of it.
class logger {
public:
    void init(const std::filesystem::path& path);
    void write_line(const std::string& message);
    bool enabled() const;

private:
    mutable std::mutex lock_;
    bool initialised_ = false;
    bool enabled_ = false;
    std::filesystem::path path_;
};

logger& process_logger();

}  // namespace log_detail
