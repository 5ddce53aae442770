// skin_viewer SKIN.json LAYOUT [#AARRGGBB] [--sprites BASE] [--tip TEXT]
//             [--progress DONE/TOTAL] [--screenshot OUT.png] [--exit-after MS]
//
// Shows one layout of a skin file as the launcher would: buttons react, the
// title bar drags, size-frame windows resize. The sprite sheet defaults to
// <skin folder>/<skin name>_sprites. --screenshot writes what the window
// paints (with its alpha) when --exit-after elapses, or at once.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/win_utils.h"
#include "ui/skin_values.h"
#include "ui/win_ui_button.h"
#include "ui/win_ui_mgr.h"
#include "ui/win_ui_progress.h"
#include "ui/win_ui_tabs.h"
#include "ui/win_ui_text.h"

namespace {

// Timer id for --exit-after; WM_TIMER acts only on this id.
constexpr UINT_PTR exit_timer = 1;

struct options {
    std::filesystem::path skin;
    std::string layout;
    uint32_t clear = 0;
    std::filesystem::path sprites;
    std::wstring tip =
        L"\u6b63\u5728\u4e0b\u8f7d\u6e38\u620f\u8d44\u6e90\uff0c\u8bf7\u7a0d\u5019\u2026";  // downloading
    int64_t done = 30, total = 100;
    std::filesystem::path screenshot;
    // -1 means no exit timer.
    int exit_after_ms = -1;
};

struct viewer {
    options opt;
    std::shared_ptr<ui::win_ui_mgr> mgr;
    HWND hwnd = nullptr;
    int exit_code = 0;
};

// Lets wnd_proc reach the viewer; set after argument parsing and cleared after the message loop.
viewer* app = nullptr;

bool save_png(Gdiplus::Bitmap& bmp, const std::filesystem::path& file)
{
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<BYTE> buf(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(codecs[i].MimeType) == L"image/png")
            return bmp.Save(file.c_str(), &codecs[i].Clsid, nullptr) == Gdiplus::Ok;
    }
    return false;
}

// Renders through the manager into an offscreen bitmap rather than reading the screen, so the
// alpha survives; an empty window rect fails, which gives exit code 3.
bool screenshot(ui::win_ui_mgr& mgr, const std::filesystem::path& file)
{
    const int w = mgr.window_rect.w, h = mgr.window_rect.h;
    if (w <= 0 || h <= 0)
        return false;
    Gdiplus::Bitmap bmp(w, h, PixelFormat32bppPARGB);
    {
        Gdiplus::Graphics g(&bmp);
        mgr.render(g);
    }
    return save_png(bmp, file);
}

// When "content" exists, only its subtree is searched, with no fallback to the whole tree; a wrong
// element type gives null.
template <class T>
T* find_in(ui::win_ui_mgr& mgr, const std::string& id)
{
    // Loading windows keep their texts in "content" when they have one.
    ui::win_ui_elem* holder = mgr.find("content");
    ui::win_ui_elem* e = holder ? holder->find(id) : mgr.find(id);
    return dynamic_cast<T*>(e);
}

void bind(viewer& v)
{
    auto& m = *v.mgr;
    HWND wnd = v.hwnd;
    // m lives in v, which outlives the message loop; fn is copied into each listener.
    auto on_click = [&m](const char* id, std::function<void()> fn) {
        if (auto* e = m.find(id))
            e->add_listener(ui::elem_event::clicked, [fn](ui::win_ui_elem*) { fn(); });
    };
    on_click("close-btn", [wnd] { DestroyWindow(wnd); });
    on_click("mini-btn", [wnd] { ShowWindow(wnd, SW_MINIMIZE); });
    on_click("max-btn", [wnd] { ShowWindow(wnd, SW_MAXIMIZE); });
    on_click("restore-btn", [wnd] { ShowWindow(wnd, SW_RESTORE); });
    // Hidden at start; on_size shows it only while maximised.
    if (auto* restore = m.find("restore-btn"))
        restore->visible = false;

    if (auto* tip = find_in<ui::win_ui_text>(m, "tip"))
        tip->text = v.opt.tip;
    if (auto* bar = find_in<ui::win_ui_progress>(m, "progress")) {
        bar->pos = v.opt.done;
        bar->total = v.opt.total;
    }
    if (auto* title = dynamic_cast<ui::win_ui_text*>(m.find("title")))
        title->text = L"\u76ae\u80a4\u9884\u89c8";  // "skin preview"
    if (auto* name = dynamic_cast<ui::win_ui_text*>(m.find("name")))
        name->text = L"\u793a\u4f8b\u6e38\u620f";  // "sample game"
    // Each added tab gets its title on whichever of "title" and "press-title" it holds, then the
    // first tab is selected.
    if (auto* tabs = dynamic_cast<ui::win_ui_tabs*>(m.find("page-tabs"))) {
        const wchar_t* titles[] = {L"\u9996\u9875", L"\u6d3b\u52a8\u4e2d\u5fc3"};  // "home", "events"
        for (const wchar_t* t : titles) {
            ui::win_ui_elem* tab = tabs->add_tab(nullptr);
            for (const char* id : {"title", "press-title"}) {
                if (auto* text = dynamic_cast<ui::win_ui_text*>(tab->find(id)))
                    text->text = t;
            }
        }
        tabs->select(0);
    }
    // Layout is redone after the texts and visibility changes above.
    m.update_layout(true);
}

void on_size(ui::win_ui_mgr& m, HWND wnd)
{
    const bool zoomed = IsZoomed(wnd) != FALSE;
    if (auto* restore = m.find("restore-btn"))
        restore->visible = zoomed;
    if (auto* max = m.find("max-btn"))
        max->visible = !zoomed;
}

LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // The manager sees messages of the viewer window first; anything it handles skips the switch,
    // so on_size runs only for WM_SIZE it left unhandled.
    if (app && app->mgr && app->hwnd == hwnd) {
        bool handled = false;
        const LRESULT r = app->mgr->on_message(msg, wparam, lparam, &handled);
        if (handled)
            return r;
    }
    switch (msg) {
        case WM_SIZE:
            // A WM_SIZE can arrive before a layout is loaded.
            if (app && app->mgr && app->mgr->root)
                on_size(*app->mgr, hwnd);
            break;
        case WM_TIMER:
            if (wparam == exit_timer && app) {
                KillTimer(hwnd, exit_timer);
                // The screenshot is taken before DestroyWindow while the layout still exists; a
                // failed screenshot sets code 3 but the window still closes.
                if (!app->opt.screenshot.empty() && !screenshot(*app->mgr, app->opt.screenshot))
                    app->exit_code = 3;
                DestroyWindow(hwnd);
            }
            // Every WM_TIMER is consumed here, whatever its id.
            return 0;
        case WM_DESTROY:
            // Ends the GetMessageW loop in wWinMain.
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool parse_args(options& o)
{
    int argc = 0;
    // wWinMain gets one command-line string, so it is split here; argv[0] is skipped by starting
    // at 1.
    const raii::unique_local_ptr<LPWSTR> args(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!args)
        return false;
    LPWSTR* const argv = args.get();
    std::vector<std::wstring> plain;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        // Takes the following argument; if none is left, ok turns false and the value is empty.
        auto next = [&]() -> std::wstring {
            if (i + 1 >= argc) {
                ok = false;
                return {};
            }
            return argv[++i];
        };
        if (a == L"--sprites") {
            o.sprites = next();
        } else if (a == L"--tip") {
            o.tip = next();
        } else if (a == L"--progress") {
            // "45/200" gives 45 of 200, "45" gives 45 of 100; text that is no number reads as 0.
            const std::string v = str_util::from_wide(next());
            const auto slash = v.find('/');
            o.done = std::atoll(v.substr(0, slash).c_str());
            o.total = slash == std::string::npos ? 100 : std::atoll(v.substr(slash + 1).c_str());
        } else if (a == L"--screenshot") {
            o.screenshot = next();
        } else if (a == L"--exit-after") {
            o.exit_after_ms = _wtoi(next().c_str());
        } else {
            plain.push_back(a);
        }
    }
    // The plain arguments are the skin, the layout and an optional clear colour.
    if (!ok || plain.size() < 2 || plain.size() > 3)
        return false;
    o.skin = plain[0];
    o.layout = str_util::from_wide(plain[1]);
    if (plain.size() == 3) {
        const auto c = ui::parse_color(str_util::from_wide(plain[2]));
        if (!c)
            return false;
        o.clear = *c;
    }
    if (o.sprites.empty())
        o.sprites = o.skin.parent_path() / (o.skin.stem().wstring() + L"_sprites");
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show)
{
    viewer v;
    if (!parse_args(v.opt)) {
        MessageBoxW(nullptr,
                    L"skin_viewer SKIN.json LAYOUT [#AARRGGBB] [--sprites BASE] [--tip TEXT]\n"
                    L"            [--progress DONE/TOTAL] [--screenshot OUT.png] [--exit-after MS]",
                    L"skin_viewer", MB_OK);
        return 2;
    }
    // The log goes beside the executable and starts only after the arguments parsed; usage errors
    // go to the message box instead.
    log_init(std::filesystem::path(utils::get_module_path()).parent_path() / L"skin_viewer.log");
    // Set before the window exists; during CreateWindowExW v.hwnd is still null, so wnd_proc skips
    // the manager.
    app = &v;

    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = wnd_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"skin_viewer_wnd";
    RegisterClassExW(&wc);
    v.hwnd = CreateWindowExW(WS_EX_LAYERED, wc.lpszClassName, L"skin_viewer",
                             WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU, 100,
                             100, 800, 600, nullptr, nullptr, instance, nullptr);
    if (!v.hwnd)
        return 1;
    v.mgr = std::make_shared<ui::win_ui_mgr>();
    v.mgr->load(v.hwnd, Gdiplus::Color(v.opt.clear), v.opt.skin, v.opt.layout, v.opt.sprites);
    if (!v.mgr->error.empty()) {
        log_printf("%s", v.mgr->error.c_str());
        DestroyWindow(v.hwnd);
        return 1;
    }
    bind(v);
    // A hidden start is turned into a normal show so the viewer always appears.
    ShowWindow(v.hwnd, show == SW_HIDE ? SW_SHOW : show);
    UpdateWindow(v.hwnd);
    if (v.opt.exit_after_ms >= 0)
        SetTimer(v.hwnd, exit_timer, static_cast<UINT>(v.opt.exit_after_ms), nullptr);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Cleared before v goes out of scope, so wnd_proc no longer reaches it.
    app = nullptr;
    return v.exit_code;
}
