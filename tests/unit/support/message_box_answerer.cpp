/*
 * A worker thread looks for a visible dialog-class window of this process every 25 ms. It copies
 * the box's caption and static text, posts OK to it, and stops. The destructor sets stop_ and
 * joins the thread, so the object cannot outlive its thread.
 */
#include "tests/unit/support/message_box_answerer.h"

#include <windows.h>

namespace test_support {

namespace {

BOOL CALLBACK match_box(HWND wnd, LPARAM param)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    wchar_t cls[16] = {};
    if (pid != GetCurrentProcessId() || !IsWindowVisible(wnd) || !GetClassNameW(wnd, cls, 16) ||
        lstrcmpW(cls, L"#32770") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(param) = wnd;
    return FALSE;
}

HWND visible_message_box()
{
    HWND found = nullptr;
    EnumWindows(match_box, reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

message_box_answerer::message_box_answerer()
    : thread_([this] {
          // 800 tries of 25 ms each give up after 20 seconds.
          for (int i = 0; i < 800 && !stop_; ++i, Sleep(25)) {
              HWND box = visible_message_box();
              if (!box)
                  continue;
              wchar_t title[256] = {};
              GetWindowTextW(box, title, 256);
              wchar_t body[512] = {};
              GetDlgItemTextW(box, 0xFFFF, body, 512);  // the static text of a message box
              caption = title;
              text = body;
              // Posting rather than sending leaves the box's loop, on the test's thread, to handle
              // the click.
              PostMessageW(box, WM_COMMAND, IDOK, 0);
              return;
          }
      })
{
}

message_box_answerer::~message_box_answerer()
{
    stop_ = true;
    thread_.join();
}

}  // namespace test_support
