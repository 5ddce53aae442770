#include "foundation/log.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

#include "foundation/file_ops.h"

namespace log_detail {
namespace {

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// Text mode, as the log has always been written: lines end in CR LF on disk.
bool write_file(const std::filesystem::path& path, const wchar_t* mode, const std::string& text)
{
    unique_file f(_wfopen(path.c_str(), mode));
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    return std::fflush(f.get()) == 0 && ok;
}

void append_two_digits(std::string& out, int v)
{
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
}

// Length of text without an incomplete UTF-8 sequence at its end.
std::size_t utf8_complete_length(const char* text, std::size_t len)
{
    std::size_t i = len;
    std::size_t back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0)
        return len;
    auto lead = static_cast<unsigned char>(text[i - 1]);
    std::size_t need = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (need == 0)
        return len;  // ASCII or stray bytes: nothing to repair
    return back + 1 < need ? i - 1 : len;
}

}  // namespace

std::string time_prefix(const std::tm& t)
{
    // Built by hand: the C runtime's strftime knows neither %F nor %T.
    std::string out;
    out.reserve(24);
    out += '<';
    out += std::to_string(t.tm_year + 1900);
    out += '-';
    append_two_digits(out, t.tm_mon + 1);
    out += '-';
    append_two_digits(out, t.tm_mday);
    out += ' ';
    append_two_digits(out, t.tm_hour);
    out += ':';
    append_two_digits(out, t.tm_min);
    out += ':';
    append_two_digits(out, t.tm_sec);
    out += "> ";
    return out;
}

std::string vformat(const char* fmt, std::va_list args)
{
    char buf[max_message + 1];
    buf[0] = '\0';
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    buf[max_message] = '\0';
    if (n < 0)
        return std::string(buf);
    if (static_cast<std::size_t>(n) <= max_message)
        return std::string(buf, static_cast<std::size_t>(n));
    return std::string(buf, utf8_complete_length(buf, max_message));
}

void logger::init(const std::filesystem::path& path)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (initialised_)
        return;
    initialised_ = true;
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && utils::create_directories(parent) != 0)
        return;  // logging stays off for this process
    enabled_ = true;
    path_ = path;
    write_file(path_, L"w", std::string(start_line) + "\n");
}

void logger::write_line(const std::string& message)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!enabled_)
        return;
    SYSTEMTIME st;
    GetLocalTime(&st);
    std::tm t{};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    // One write per line: a lost line is lost whole, never half.
    write_file(path_, L"a", time_prefix(t) + message + "\n");
}

bool logger::enabled() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return enabled_;
}

logger& process_logger()
{
    // Never destroyed: worker threads may still log while statics are torn down.
    static logger* instance = new logger;
    return *instance;
}

}  // namespace log_detail

void log_init(const std::filesystem::path& path)
{
    log_detail::process_logger().init(path);
}

void log_caught(const char* where) noexcept
{
    const std::exception_ptr caught = std::current_exception();
    if (!caught)
        return;
    try {
        try {
            std::rethrow_exception(caught);
        } catch (const std::exception& e) {
            log_printf("%s threw: %s", where, e.what());
        } catch (...) {
            log_printf("%s threw: unknown exception", where);
        }
    } catch (...) {
        // Logging itself failed (no memory left): there is nowhere to say so.
    }
}

std::string log_printf(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::string message = log_detail::vformat(fmt, args);
    va_end(args);
    log_detail::process_logger().write_line(message);
    return message;
}
