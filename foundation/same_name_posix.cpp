// Case for the native build of the cores: the C library's Unicode tables of
// the C.UTF-8 locale, whatever locale the process runs in.
#include "foundation/same_name.h"

#include <locale.h>
#include <wctype.h>

namespace utils {

namespace {

wchar_t upper(wchar_t c)
{
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80 || !unicode)
        return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), unicode));
}

}  // namespace

bool same_name(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

std::wstring upper_name(std::wstring_view name)
{
    std::wstring out(name);
    for (auto& c : out)
        c = upper(c);
    return out;
}

}  // namespace utils
