// Names in a code page for the native build, through iconv.
#include "net/entry_name.h"

#include "foundation/code_page_posix.h"

namespace zip {

std::optional<std::wstring> decode_code_page(std::string_view text, unsigned code_page)
{
    return code_page_posix::to_wide(text, code_page, true);
}

}  // namespace zip
