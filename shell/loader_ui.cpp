/*
 * Loads the loading window's skin and keeps pointers to its status text and progress bar, found by
 * id through dynamic_cast, so an element of another type counts as absent. set_progress and
 * set_tip write into these elements and repaint them, or do nothing when an element is absent.
 */
#include "shell/loader_ui.h"

#include "foundation/log.h"
#include "foundation/str_util.h"

loader_ui::loader_ui(HWND wnd, const std::filesystem::path& cfg_file,
                     const std::filesystem::path& sprites_base, const std::string& ui_name,
                     Gdiplus::Color clear)
    : ui(std::make_shared<ui::win_ui_mgr>())
{
    log_printf("ui_cfg_path: %s", str_util::utf8(cfg_file).c_str());
    ui->load(wnd, clear, cfg_file, ui_name.empty() ? std::string("fixed") : ui_name, sprites_base);

    // A layout with a "content" element takes tip and progress from inside it and returns at once,
    // so its close button gets no handler.
    if (ui::win_ui_elem* content = ui->find("content")) {
        tip = dynamic_cast<ui::win_ui_text*>(content->find("tip"));
        progress = dynamic_cast<ui::win_ui_progress*>(content->find("progress"));
        return;
    }
    tip = dynamic_cast<ui::win_ui_text*>(ui->find("tip"));
    progress = dynamic_cast<ui::win_ui_progress*>(ui->find("progress"));
    if (ui::win_ui_elem* close = ui->find("close-btn")) {
        // The handler runs on the UI thread while the window lives; the
        // loader and the message hook keep this object alive that long.
        close->add_listener(ui::elem_event::clicked, [this](ui::win_ui_elem*) {
            if (on_close)
                on_close();
        });
    }
}

void loader_ui::set_progress(int64_t done, int64_t total)
{
    if (!progress)
        return;
    progress->pos = done;
    // done is stored as given; a total of 0 or -5 is stored as 1.
    progress->total = total < 1 ? 1 : total;
    progress->invalidate();
}

void loader_ui::set_tip(const std::wstring& text)
{
    if (!tip)
        return;
    tip->text = text;
    tip->invalidate();
}
