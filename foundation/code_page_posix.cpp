/*
 * Converts between byte text in a numbered code page and wchar_t through iconv. charset turns a
 * code page number into an iconv name, and converter owns one iconv descriptor. run drives the
 * descriptor through 256-byte output chunks and substitutes or gives up on bad input. The str_util
 * wrappers stop at the first NUL and return empty text when a conversion fails.
 */
#include "foundation/code_page_posix.h"

#include "foundation/str_util.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>

namespace code_page_posix {

namespace {

std::string charset(unsigned code_page)
{
    // 65001 gives "UTF-8", 0 gives the locale's charset, and any other number n gives "CPn", so
    // 1252 becomes "CP1252".
    if (code_page == 65001)
        return "UTF-8";
    if (code_page == 0)
        return nl_langinfo(CODESET);
    return "CP" + std::to_string(code_page);
}

class converter {
public:
    converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;
    ~converter()
    {
        if (ok())
            iconv_close(cd_);
    }

    // iconv_open returns (iconv_t)-1 on failure, so the destructor closes only a descriptor that
    // opened.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts in place through one call; false with errno set on a stop.
    bool step(const char*& in, std::size_t& in_left, std::string& out)
    {
        char buf[256];
        char* dst = buf;
        std::size_t dst_left = sizeof buf;
        char* src = const_cast<char*>(in);
        const std::size_t r = iconv(cd_, &src, &in_left, &dst, &dst_left);
        out.append(buf, sizeof buf - dst_left);
        in = src;
        // E2BIG only means the 256-byte chunk filled up, so run calls again for the rest; a bad or
        // cut-off sequence returns false.
        return r != static_cast<std::size_t>(-1) || errno == E2BIG;
    }

private:
    iconv_t cd_;
};

// Runs text through conv; on an invalid or cut-off sequence skips skip bytes
// and appends replacement, or gives up when replacement is null.
std::optional<std::string> run(converter& conv, std::string_view text, std::size_t skip,
                               const std::string* replacement)
{
    std::string out;
    const char* in = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        if (conv.step(in, left, out))
            continue;
        if (!replacement)
            return std::nullopt;
        out += *replacement;
        // Clamping keeps a cut-off tail shorter than skip from moving past the end; for example, a
        // 1-byte tail with skip 4 advances 1.
        const std::size_t n = skip < left ? skip : left;
        in += n;
        left -= n;
    }
    return out;
}

}  // namespace

std::optional<std::wstring> to_wide(std::string_view text, unsigned code_page, bool strict)
{
    converter conv("WCHAR_T", charset(code_page));
    if (!conv.ok())
        return std::nullopt;
    const wchar_t fffd = 0xFFFD;
    // The replacement is the raw bytes of one wchar_t so it lines up with the WCHAR_T output, and
    // skip 1 drops one source byte for each bad byte.
    const std::string replacement(reinterpret_cast<const char*>(&fffd), sizeof fffd);
    const auto bytes = run(conv, text, 1, strict ? nullptr : &replacement);
    if (!bytes)
        return std::nullopt;
    std::wstring out(bytes->size() / sizeof(wchar_t), L'\0');
    bytes->copy(reinterpret_cast<char*>(out.data()), out.size() * sizeof(wchar_t));
    return out;
}

std::optional<std::string> from_wide(std::wstring_view text, unsigned code_page)
{
    converter conv(charset(code_page), "WCHAR_T");
    if (!conv.ok())
        return std::nullopt;
    const std::string replacement = code_page == 65001 ? "\xEF\xBF\xBD" : "?";
    // Skipping sizeof(wchar_t) bytes passes over one whole wide character, and each one that
    // cannot be converted becomes U+FFFD in UTF-8 or '?' otherwise.
    return run(conv,
               std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)),
               sizeof(wchar_t), &replacement);
}

}  // namespace code_page_posix

// str_util's conversions for the native build; to_wide and from_wide stop at the first NUL.
namespace str_util {

std::wstring to_wide(const std::string& text, unsigned code_page)
{
    const std::string_view upto_nul(text.c_str());
    return code_page_posix::to_wide(upto_nul, code_page, false).value_or(std::wstring());
}

std::string from_wide(const std::wstring& text, unsigned code_page)
{
    const std::wstring_view upto_nul(text.c_str());
    return code_page_posix::from_wide(upto_nul, code_page).value_or(std::string());
}

std::string utf8(const std::filesystem::path& p)
{
    // Paths here are UTF-8 bytes already; wstring() would go through the locale.
    const std::u8string text = p.u8string();
    // The char8_t bytes are copied unchanged into an ordinary string.
    return std::string(text.begin(), text.end());
}

}  // namespace str_util
