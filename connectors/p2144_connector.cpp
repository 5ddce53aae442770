/*
 * Builds and delivers the WM_COPYDATA records for the 2144 host, and the page address with its
 * parameters. parse_cmd_line reads the host's window and values and sends the hello record at
 * once. notify_host sends the exit record on game exit and on shell exit, and on shell exit the
 * run then ends when a host window exists.
 */
#include "connectors/p2144_connector.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"

namespace p2144 {

std::wstring fit_text(const std::wstring& text)
{
    if (text.size() <= max_text_units)
        return text;
    std::size_t n = max_text_units;
    const wchar_t last = text[n - 1];
    // A cut after a high surrogate would leave half a pair; e.g. 600 units with a high surrogate
    // at index 510 keep 510.
    if (last >= 0xD800 && last <= 0xDBFF)
        --n;  // a high surrogate whose partner would not fit
    return text.substr(0, n);
}

copydata_record make_record(std::int32_t code, const std::string& utf8_text)
{
    copydata_record r;
    r.code = code;
    const std::wstring text = fit_text(str_util::to_wide(utf8_text));
    // At most 511 units are copied, so text[511] keeps the zero of the value-initialised array and
    // terminates the string.
    std::memcpy(r.text, text.data(), text.size() * sizeof(wchar_t));
    // The byte count comes from re-encoding what was kept, so a cut text counts only its kept
    // bytes.
    r.length = static_cast<std::int32_t>(str_util::from_wide(text).size());
    return r;
}

std::string page_url_with_params(std::string url, const std::string& token, const std::string& source,
                                 const std::string& fcext)
{
    const std::pair<const char*, const std::string*> params[] = {
        {"token=", &token}, {"source=", &source}, {"fcext=", &fcext}};
    for (const auto& [name, value] : params) {
        if (value->empty())
            continue;
        // Values go in unencoded: url "P", token "t", source "" and fcext "x" give
        // "P?token=t&fcext=x".
        url += url.find('?') == std::string::npos ? "?" : "&";
        url += name;
        url += *value;
    }
    return url;
}

bool send_record(HWND host, HWND from, const copydata_record& record, unsigned timeout_ms)
{
    if (!host || !IsWindow(host))
        return false;
    COPYDATASTRUCT cds = {};
    cds.dwData = static_cast<ULONG_PTR>(record.code);
    cds.cbData = sizeof record;
    cds.lpData = const_cast<copydata_record*>(&record);
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG does not wait on a host the system deems hung. Otherwise the call waits at
    // most timeout_ms, and a timeout returns 0.
    return SendMessageTimeoutW(host, WM_COPYDATA, reinterpret_cast<WPARAM>(from),
                               reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL | SMTO_ABORTIFHUNG, timeout_ms,
                               &result) != 0;
}

}  // namespace p2144

void p2144_connector::parse_cmd_line(const std::string& cmd_line)
{
    const auto items = str_util::split_to_map(cmd_line, " ", "=");
    const std::string winid = str_util::map_get_or(items, "--winid", "");
    if (!winid.empty())
        host_wnd_ = reinterpret_cast<HWND>(static_cast<std::intptr_t>(std::atoi(winid.c_str())));
    host_token_ = str_util::map_get_or(items, "--token", "");
    source_ = str_util::map_get_or(items, "--source", "");
    fcext_ = str_util::map_get_or(items, "--fcext", "");
    noicon_ = source_ == "FC";
    // The greeting goes out only when a host window was given.
    if (host_wnd_)
        send(p2144::hello_code, host_token_);
}

void p2144_connector::notify_host()
{
    if (host_wnd_)
        send(p2144::exit_code, "1");
}

void p2144_connector::send(std::int32_t code, const std::string& text)
{
    const p2144::copydata_record record = p2144::make_record(code, text);
    const HWND from = reinterpret_cast<HWND>(static_cast<std::intptr_t>(parent_wnd_));
    if (!p2144::send_record(host_wnd_, from, record))
        log_printf("2144 host window %p did not take message %d (gone, hung or slow), error %lu",
                   static_cast<void*>(host_wnd_), static_cast<int>(code), GetLastError());
}

void p2144_connector::notify_game_exit()
{
    notify_host();
}

void p2144_connector::on_shell_exit()
{
    notify_host();
    // The message loop is ended only when a host window was given.
    if (host_wnd_)
        PostQuitMessage(0);
}

bool p2144_connector::need_window()
{
    log_printf("get noicon: %d", noicon_ ? 1 : 0);
    return !noicon_;
}

std::string p2144_connector::get_main_page_url()
{
    return p2144::page_url_with_params(shell_connector::get_main_page_url(), host_token_, source_, fcext_);
}
