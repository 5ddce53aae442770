#pragma once
// The 2144 platform's connector: the plain connector, plus the parameters the
// 2144 host passes on the command line and two WM_COPYDATA messages to the
// host's window: the platform token at start and the end of the game.

#include <cstdint>
#include <string>

#include "connectors/shell_connector.h"

namespace p2144 {

// What the host window receives as lpData (cbData 1032, dwData the code).
struct copydata_record {
    std::int32_t code = 0;
    wchar_t text[512] = {};   // UTF-16, NUL-terminated, the rest zero
    std::int32_t length = 0;  // UTF-8 byte count of text
};
static_assert(sizeof(wchar_t) == 2 && sizeof(copydata_record) == 1032, "the host reads this layout");

inline constexpr std::int32_t exit_code = 1;
inline constexpr std::int32_t hello_code = 2;
inline constexpr std::size_t max_text_units = 511;

// A send may hold the UI thread this long at most.
inline constexpr unsigned send_timeout_ms = 2000;

// text cut to max_text_units UTF-16 units, never inside a surrogate pair.
std::wstring fit_text(const std::wstring& text);

// The record for a UTF-8 text: the text as it fits, and the UTF-8 byte count
// of exactly what was kept.
copydata_record make_record(std::int32_t code, const std::string& utf8_text);

// url with "token=", "source=" and "fcext=" for the values that are not
// empty, each after "?" while the address has none, else after "&".
std::string page_url_with_params(std::string url, const std::string& token, const std::string& source,
                                 const std::string& fcext);

// WM_COPYDATA to host with from as wParam, bounded: nothing is sent to a
// window that is gone, and a hung or slow host gives up after timeout_ms.
// False when the message was not delivered.
bool send_record(HWND host, HWND from, const copydata_record& record, unsigned timeout_ms = send_timeout_ms);

}  // namespace p2144

class p2144_connector : public shell_connector {
public:
    using shell_connector::shell_connector;

    void notify_game_exit() override;
    // Tells the host, then ends the run when there is a host window.
    void on_shell_exit() override;
    // False when the 2144 client ("--source=FC") shows the game itself.
    bool need_window() override;
    std::string get_main_page_url() override;

    // "--winid=<decimal HWND> --token=.. --source=.. --fcext=..": keeps the
    // values and greets the host window with the token.
    void parse_cmd_line(const std::string& cmd_line);
    // The exit record to the host window, when there is one.
    void notify_host();

    HWND host_wnd() const { return host_wnd_; }

private:
    void send(std::int32_t code, const std::string& text);

    HWND host_wnd_ = nullptr;
    std::string host_token_;  // the 2144 token, not the launcher's own
    std::string source_;
    std::string fcext_;
    bool noicon_ = false;
};
