#pragma once
// The outcome of an operation that can fail: nothing more on success; on
// failure a UTF-8 text for logs and messages and the code behind it (a system
// error, a library's result; 0 when there is none). Interfaces that give a
// text or null convert at their edge (c_str_or_null, text).

#include <cstdint>
#include <string>
#include <utility>

namespace utils {

class result {
public:
    // Success.
    result() = default;

    static result failure(std::string text, std::uint32_t code = 0)
    {
        result r;
        r.failed_ = true;
        r.code_ = code;
        r.text_ = std::move(text);
        return r;
    }

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return !failed_; }

    // 0 on success.
    std::uint32_t code() const noexcept { return code_; }
    // "" on success.
    const std::string& text() const noexcept { return text_; }

    // The text, or null on success.
    const char* c_str_or_null() const noexcept { return failed_ ? text_.c_str() : nullptr; }

private:
    bool failed_ = false;
    std::uint32_t code_ = 0;
    std::string text_;
};

}  // namespace utils
