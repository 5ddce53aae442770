/*
 * Runs the skin of one shell window. create loads the layout and wires its buttons and tab strip,
 * and on_message lets the skin see each message before handling moves, sizes, closes and timer
 * ticks. With a "page-tabs" element, each tab's browser HWND sits in tab_data at that tab's index;
 * without one, the single browser is current. Closing goes through request_close and
 * approve_and_close, whose approved set lets a WM_CLOSE through. Removed tabs wait in retired_ for
 * a timer tick.
 */
#include "shell/shell_ui.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <system_error>

#include "foundation/config_keys.h"
#include "foundation/device_info.h"
#include "foundation/file_ops.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"
#include "net/async_http.h"
#include "server_config/svr_cfgs.h"
#include "shell/browser_dll_api.h"
#include "shell/shell_rules.h"
#include "ui/gdiplus_session.h"
#include "ui/win_ui_elem.h"
#include "ui/win_ui_image.h"
#include "ui/win_ui_mgr.h"
#include "ui/win_ui_tabs.h"
#include "ui/win_ui_text.h"

namespace shell {

namespace {

// request_close treats a window whose title contains this as a browser plugin window.
constexpr const wchar_t* plugin_marker = L"zu_rude_du_zaduzi";
constexpr int icon_side_limit = 1024;

void set_text(ui::win_ui_elem* e, const std::wstring& text)
{
    if (auto* t = dynamic_cast<ui::win_ui_text*>(e)) {
        t->text = text;
        t->invalidate();
    }
}

// Reads at most 1023 characters; a failed read or an empty title gives an empty string.
std::wstring window_text(HWND w)
{
    wchar_t buf[1024];
    const int n = GetWindowTextW(w, buf, 1024);
    return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::string shell_layout_name(const svr_cfgs* cfgs, int kind)
{
    const std::string& section = cfg::shell_skin::section;
    auto get = [&](const std::string& key, const std::string& def) {
        return cfgs ? cfgs->get(section, key, def) : def;
    };
    if (kind == kind_fixed)
        return get(cfg::shell_skin::shell_ui_fixed_name, "fixed");
    if (kind == kind_normal_tabs)
        return get(cfg::shell_skin::shell_ui_normal_tabs_name, "normal-tabs");
    return get(cfg::shell_skin::shell_ui_normal_name, "normal");
}

std::string unique_favicon_name()
{
    static std::atomic<unsigned> sequence{0};
    // Joins the millisecond time, the process id and a per-process counter. The atomic counter
    // keeps two calls in one process apart, even within the same millisecond.
    return str_util::now_ms_string() + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++sequence) + ".ico";
}

shell_ui::shell_ui(std::shared_ptr<svr_cfgs> cfgs_, bool web_game_, int kind_)
    : web_game(web_game_), kind(kind_), cfgs(std::move(cfgs_))
{
    ask = [](HWND owner, const std::wstring& text, const std::wstring& caption) {
        return MessageBoxW(owner, text.c_str(), caption.c_str(), MB_YESNO);
    };
}

shell_ui::~shell_ui() = default;

bool shell_ui::owned_mode() const
{
    return !uses_child_windows(web_game, utils::get_os_version());
}

void shell_ui::create(HWND wnd, const std::filesystem::path& base, const std::wstring& title)
{
    hwnd = wnd;
    base_dir = base;
    ui_mgr = std::make_shared<ui::win_ui_mgr>();
    const std::string name = shell_layout_name(cfgs.get(), kind);
    // Alpha 1 where the skin draws nothing, so those parts still take the mouse.
    const Gdiplus::Color clear(kind == kind_fixed ? 0 : 0x01FFFFFF);
    const auto skin = base_dir / cfg::names::skin_dir;
    ui_mgr->load(hwnd, clear, skin / cfg::names::shell_ui_json, name, skin / cfg::names::shell_ui_sprites);

    set_text(ui_mgr->find("title"), title);

    // Ids the layout lacks get no handler, so a skin may leave out any button.
    auto on_click = [this](const char* id, std::function<void()> fn) {
        if (ui::win_ui_elem* e = ui_mgr->find(id))
            e->add_listener(ui::elem_event::clicked, [fn = std::move(fn)](ui::win_ui_elem*) { fn(); });
    };
    on_click("mini-btn", [this] { ShowWindow(hwnd, SW_MINIMIZE); });
    on_click("max-btn", [this] { ShowWindow(hwnd, SW_MAXIMIZE); });
    on_click("restore-btn", [this] { ShowWindow(hwnd, SW_RESTORE); });
    // Debounced by wall-clock second: a click at time 100 sets next_close_time to 101, so further
    // clicks within second 100 are dropped.
    on_click("close-btn", [this] {
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        if (now < next_close_time)
            return;
        next_close_time = now + 1;
        // Closing may pump messages, such as a prompt box, that deliver WM_TIMER; this keeps tabs
        // removed meanwhile in retired_ until the handler returns.
        ++handler_depth_;
        close_all_tabs();
        --handler_depth_;
    });

    // Without a "page-tabs" element, tabs stays null and the shell holds one browser in current.
    tabs = dynamic_cast<ui::win_ui_tabs*>(ui_mgr->find("page-tabs"));
    if (tabs) {
        // selected still holds the previous index here, so that page is hidden by index before the
        // new selection is read and placed.
        tabs->add_listener(ui::elem_event::tab_changed, [this](ui::win_ui_elem*) {
            if (selected >= 0)
                layout_client_area(true, selected);  // the old page shrinks away
            selected = tabs->selected;
            layout_client_area(false, -1);
        });
    }
}

LRESULT shell_ui::on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool* handled)
{
    if (ui_mgr) {
        // handled must not be null. When the skin sets it, the skin's result is returned and
        // nothing below runs.
        const LRESULT r = ui_mgr->on_message(msg, wparam, lparam, handled);
        if (*handled)
            return r;
    }
    switch (msg) {
        case WM_MOVE:
            if (owned_mode())
                layout_client_area(false, -1);
            break;
        case WM_SIZE: {
            const bool zoomed = IsZoomed(hwnd) != FALSE;
            auto show = [this](const char* id, bool visible) {
                ui::win_ui_elem* e = ui_mgr ? ui_mgr->find(id) : nullptr;
                if (!e || e->visible == visible)
                    return;
                e->visible = visible;
                // Hidden elements skip layout; place it now that it shows.
                if (visible && ui_mgr->root)
                    e->update_layout(ui_mgr->root->layout.bounds());
                e->invalidate();
            };
            show("restore-btn", zoomed);
            show("max-btn", !zoomed);
            // A minimize hides the page by sizing it to nothing; any other size change places it
            // over the client area.
            layout_client_area(wparam == SIZE_MINIMIZED, -1);
            break;
        }
        case WM_CLOSE:
            // An approved close is consumed and goes on to the window's own handling. An
            // unapproved one is swallowed and becomes closing each tab under the close mode.
            if (approved.erase(hwnd)) {
                closing_ = true;
                break;
            }
            *handled = true;
            close_all_tabs();
            break;
        case WM_DESTROY:
            // Pages reported closed from here on must not ask the window to close again.
            closing_ = true;
            break;
        case WM_GETMINMAXINFO:
            if (auto* mmi = reinterpret_cast<MINMAXINFO*>(lparam)) {
                mmi->ptMinTrackSize.x = 500;
                mmi->ptMinTrackSize.y = 350;
            }
            break;
        case WM_TIMER:
            delete_retired();
            break;
        default:
            break;
    }
    return 0;
}

int shell_ui::tab_count() const
{
    if (tabs)
        return static_cast<int>(tabs->tab_data.size());
    return ever_added_ ? 1 : 0;
}

std::vector<HWND> shell_ui::browsers() const
{
    std::vector<HWND> list;
    if (tabs) {
        for (void* d : tabs->tab_data)
            list.push_back(static_cast<HWND>(d));
    } else if (current) {
        list.push_back(current);
    }
    return list;
}

bool shell_ui::holds(HWND browser) const
{
    if (!browser)
        return false;
    return tabs ? tab_index_of(browser) >= 0 : current == browser;
}

bool shell_ui::holds_any() const
{
    return tabs ? !tabs->tab_data.empty() : current != nullptr;
}

int shell_ui::tab_index_of(HWND browser) const
{
    if (!tabs)
        return -1;
    const auto& data = tabs->tab_data;
    auto it = std::find(data.begin(), data.end(), static_cast<void*>(browser));
    return it == data.end() ? -1 : static_cast<int>(it - data.begin());
}

ui::win_ui_elem* shell_ui::tab_of(HWND browser) const
{
    const int i = tab_index_of(browser);
    // tab_index_of gives -1 when tabs is null, so tabs is read only past that check. The index is
    // also bounded by children, since both lists are indexed alike.
    if (i < 0 || i >= static_cast<int>(tabs->children().size()))
        return nullptr;
    return tabs->children()[static_cast<size_t>(i)];
}

void shell_ui::add_tab(HWND browser)
{
    // Without tabs, the new browser replaces current. With tabs, it is appended and selected.
    // Either way the browser on display is then placed.
    ever_added_ = true;
    if (!tabs) {
        current = browser;
    } else {
        ui::win_ui_elem* tab = tabs->add_tab(browser);
        bind_tab_close(tab);
        tabs->select(static_cast<int>(tabs->children().size()) - 1);
    }
    layout_client_area(false, -1);
}

void shell_ui::bind_tab_close(ui::win_ui_elem* tab)
{
    for (const char* id : {"close-btn", "press-close-btn"}) {
        if (ui::win_ui_elem* b = tab->find(id)) {
            // The tab itself is stored on the button, so a click finds the tab's index at click
            // time, which shifts as earlier tabs leave.
            b->user_data = tab;
            b->add_listener(ui::elem_event::clicked, [this](ui::win_ui_elem* e) { on_tab_close_click(e); });
        }
    }
}

void shell_ui::on_tab_close_click(ui::win_ui_elem* button)
{
    if (!tabs || !button)
        return;
    auto& list = tabs->children();
    auto it = std::find(list.begin(), list.end(), static_cast<ui::win_ui_elem*>(button->user_data));
    if (it == list.end())
        return;
    const size_t i = static_cast<size_t>(it - list.begin());
    if (i >= tabs->tab_data.size())
        return;
    ++handler_depth_;
    request_close(static_cast<HWND>(tabs->tab_data[i]));
    --handler_depth_;
}

void shell_ui::remove_tab(HWND browser)
{
    if (!tabs)
        return;
    const int i = tab_index_of(browser);
    const int old_selected = tabs->selected;
    if (i >= 0 && i < static_cast<int>(tabs->children().size())) {
        auto& list = tabs->children();
        ui::win_ui_elem* tab = list[static_cast<size_t>(i)];
        list.erase(list.begin() + i);
        tabs->tab_data.erase(tabs->tab_data.begin() + i);
        // Its own click may be what closes it: the element is deleted later.
        tab->visible = false;
        if (std::unique_ptr<ui::win_ui_elem> owned = tabs->release(tab))
            retired_.push_back(std::move(owned));
        // Keeps the same tab selected when another leaves. With selected 2, removing 0 gives 1,
        // removing 3 keeps 2, and removing 2 gives -1 for now.
        tabs->selected = i < old_selected ? old_selected - 1 : (i == old_selected ? -1 : old_selected);
        tabs->post_update();
        tabs->invalidate();
    }
    if (tabs->tab_data.empty()) {
        selected = -1;
        current = nullptr;
        // A window already going down must not be asked again.
        if (!closing_)
            request_close(hwnd);
        return;
    }
    selected = tabs->selected;
    if (selected == -1 && i >= 0)
        tabs->select(selection_after_removal(old_selected, i, static_cast<int>(tabs->tab_data.size())));
}

void shell_ui::delete_retired()
{
    // Nothing is freed inside a click handler; the first timer message after it returns does the
    // freeing.
    if (handler_depth_ > 0)
        return;
    // Deleting one may run code that retires another: take the list first.
    std::vector<std::unique_ptr<ui::win_ui_elem>> list = std::move(retired_);
    // The local list frees the tabs at return; anything retired meanwhile lands in the emptied
    // retired_.
    retired_.clear();
}

void shell_ui::layout_client_area(bool hide, int tab_index)
{
    if (tabs) {
        // A tab_index of -1 means the selected tab. That tab's browser becomes current, or null
        // when the index is out of range.
        const int i = tab_index >= 0 ? tab_index : tabs->selected;
        current = i >= 0 && i < static_cast<int>(tabs->tab_data.size())
                      ? static_cast<HWND>(tabs->tab_data[static_cast<size_t>(i)])
                      : nullptr;
    }
    if (!current)
        return;
    if (hide) {
        // Sizes the page to 0 by 0 and forgets placed_rect, so the next show moves it even to the
        // same rect.
        SetWindowPos(current, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        placed_rect = RECT{};
        return;
    }
    ui::win_ui_elem* area = ui_mgr ? ui_mgr->find("client-area") : nullptr;
    if (!area)
        return;
    client_rect = RECT{area->layout.x, area->layout.y, area->layout.x + area->layout.w,
                       area->layout.y + area->layout.h};
    // In owned mode, the area's layout position is offset by the shell's window origin into screen
    // coordinates: an area at 10,40 in a window at 200,100 becomes 210,140.
    if (owned_mode()) {
        RECT wr{};
        GetWindowRect(hwnd, &wr);
        OffsetRect(&client_rect, wr.left, wr.top);
    }
    // Moves only when the rect differs from the last one placed, and the move does not repaint.
    if (!EqualRect(&client_rect, &placed_rect)) {
        MoveWindow(current, client_rect.left, client_rect.top, client_rect.right - client_rect.left,
                   client_rect.bottom - client_rect.top, FALSE);
        placed_rect = client_rect;
    }
}

void shell_ui::set_title(HWND browser, const std::string& utf8_title)
{
    // Without tabs, the text goes to the skin's "title" element. With tabs, it goes to both the
    // normal and the pressed title of the browser's tab; a browser without a tab is ignored.
    const std::wstring text = str_util::to_wide(utf8_title, CP_UTF8);
    if (!tabs) {
        set_text(ui_mgr ? ui_mgr->find("title") : nullptr, text);
        return;
    }
    if (ui::win_ui_elem* tab = tab_of(browser)) {
        set_text(tab->find("press-title"), text);
        set_text(tab->find("title"), text);
    }
}

void shell_ui::set_icon(HWND browser, int w, int h, const char* data)
{
    if (!tabs || !data)
        return;
    ui::win_ui_elem* tab = tab_of(browser);
    if (!tab)
        return;
    // A non-negative w means data is a w by h buffer of 4-byte pixels: 16 by 16 reads 1024 bytes
    // with a stride of 64. A negative w means data is a URL whose icon is downloaded.
    if (w >= 0) {
        // The library's buffer is read as w * h pixels: only plausible sizes.
        if (w <= 0 || h <= 0 || w > icon_side_limit || h > icon_side_limit)
            return;
        for (const char* id : {"icon", "press-icon"}) {
            if (auto* img = dynamic_cast<ui::win_ui_image*>(tab->find(id))) {
                img->set_pixels(w, h, w * 4, data);
                img->invalidate();
            }
        }
        return;
    }
    download_icon(browser, data);
}

void shell_ui::download_icon(HWND browser, const std::string& url)
{
    const auto dir = base_dir / L"tmp" / L"favicon_cache";
    utils::create_directories(dir);
    const auto file = dir / unique_favicon_name();
    // The callback holds only a weak pointer, so a shell destroyed before the download ends is
    // left alone. The file is removed whatever the outcome.
    std::weak_ptr<shell_ui> weak = weak_from_this();
    async_http::http_download(
        url, str_util::utf8(file),
        [weak, browser, file](const char* err, const char*, int) {
            auto self = weak.lock();
            if (!err && self) {
                raii::unique_hicon large, small;
                // Takes the first icon of the downloaded file and prefers its large image over the
                // small one for the bitmap.
                const UINT n = ExtractIconExW(file.c_str(), 0, large.put(), small.put(), 1);
                if (n > 0 && (large || small)) {
                    std::shared_ptr<Gdiplus::Bitmap> bmp(
                        Gdiplus::Bitmap::FromHICON(large ? large.get() : small.get()));
                    // The tab may have gone while the download ran.
                    ui::win_ui_elem* tab = self->tab_of(browser);
                    if (bmp && bmp->GetLastStatus() == Gdiplus::Ok && tab) {
                        for (const char* id : {"icon", "press-icon"}) {
                            if (auto* img = dynamic_cast<ui::win_ui_image*>(tab->find(id))) {
                                img->set_bitmap(bmp);
                                img->invalidate();
                            }
                        }
                    }
                }
            }
            utils::remove(file);
        },
        {});
}

void shell_ui::close_all_tabs()
{
    // With no tab to close, the shell window itself is asked. Otherwise each browser is asked, and
    // the shell follows through remove_tab when its last tab goes.
    if (!tabs || tabs->tab_data.empty()) {
        request_close(hwnd);
        return;
    }
    // Tabs leave the strip while this runs: walk a copy.
    for (HWND b : browsers()) {
        if (holds(b))
            request_close(b);
    }
}

void shell_ui::approve_and_close(HWND target)
{
    // The approval lasts through the synchronous SendMessageW. The shell's own WM_CLOSE handler
    // erases it; for any other target it is erased here.
    approved.insert(target);
    SendMessageW(target, WM_CLOSE, 0, 0);
    // Only the shell window itself consults its approval.
    if (target != hwnd)
        approved.erase(target);
}

void shell_ui::request_close(HWND target)
{
    // The close mode is read from the configuration on each request; an absent key gives
    // close_at_once.
    const int mode =
        parse_close_mode(cfgs ? cfgs->get(cfg::shell::section, cfg::shell::shell_close_type, "") : "");
    if (mode == close_at_once) {
        approve_and_close(target);
        return;
    }
    std::vector<HWND> windows;
    utils::collect_child_windows(target, windows);
    // Owned browser windows are not descendants of the shell: look in the one on display too.
    if (target == hwnd && current && IsWindow(current) && !IsChild(hwnd, current))
        utils::collect_child_windows(current, windows);
    // Only the first window whose title holds the marker decides. If it has children of its own,
    // it is posted WM_USER_CLOSE naming the target and the close is left to it. If not, prompt
    // mode asks and approves on Yes, and unable mode does nothing.
    for (HWND w : windows) {
        if (window_text(w).find(plugin_marker) == std::wstring::npos)
            continue;
        if (GetWindow(w, GW_CHILD)) {
            log_printf("send msg browser::WM_USER_CLOSE");
            PostMessageW(w, browser::WM_USER_CLOSE, 0, reinterpret_cast<LPARAM>(target));
            return;
        }
        if (mode == close_prompt) {
            const std::wstring caption = cfgs ? cfgs->text("关闭游戏") : L"关闭游戏";
            const std::wstring text = cfgs ? cfgs->text("是否关闭游戏窗口？") : L"是否关闭游戏窗口？";
            if (ask && ask(target, text, caption) == IDYES)
                approve_and_close(target);
        }
        return;
    }
    // No plugin window was found, so the target closes at once whatever the mode.
    approve_and_close(target);
}

}  // namespace shell
