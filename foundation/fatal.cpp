/*
 * Shows UTF-8 text in an ownerless error box, then posts WM_QUIT to this thread.
 */
#include "foundation/fatal.h"

#include <windows.h>

#include "foundation/str_util.h"

void show_fatal_and_quit(const std::string& utf8_text)
{
    const std::wstring text = str_util::to_wide(utf8_text);
    MessageBoxW(nullptr, text.c_str(), L"error", MB_OK);
    PostQuitMessage(0);
}
