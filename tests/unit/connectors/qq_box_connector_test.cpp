// The box connector with the library stand-in: messages from the library's
// thread are checked and copied there and acted on only on the UI thread,
// lengths are not trusted, the library is never unloaded under an object it
// made, and the application user model id is set only when one is given.

#include "connectors/qq_box_connector.h"
#include "tests/unit/support/child_process.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using test_support::exe_dir;

std::unique_ptr<proc_msg::message> make_msg(std::int32_t id, std::int32_t len, const void* data,
                                            std::size_t n)
{
    auto m = std::make_unique<proc_msg::message>();
    std::memset(m.get(), 0, sizeof *m);
    m->id = id;
    m->len = len;
    std::memcpy(m->data, data, n);
    return m;
}

// A loopback listener standing for the box's end of the channel.
class listener {
public:
    listener()
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(sock_, 4);
        int len = sizeof a;
        getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
        port = std::to_string(ntohs(a.sin_port));
    }
    ~listener()
    {
        closesocket(sock_);
        WSACleanup();
    }
    std::string port;

private:
    SOCKET sock_;
};

}  // namespace

TEST(QqBoxConnector, LibraryThreadOnlyQueuesAndTheUiThreadActs)
{
    qq_box_connector c(exe_dir(), "o", "k", "p", "", "", "");
    HWND wnd = CreateWindowExW(0, L"STATIC", L"game", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    c.set_parent_wnd(wnd);

    const std::int32_t hide = 0;
    auto msg = make_msg(proc_msg::sc_wnd_show, 4, &hide, sizeof hide);
    std::thread library([&] { c.on_message(0, 0, msg.get()); });
    library.join();
    // The library reuses its buffer at once: what was queued is a copy.
    msg->data[0] = 1;
    EXPECT_TRUE(IsWindowVisible(wnd)) << "nothing touched the window from the library's thread";
    c.handle_box_messages();
    EXPECT_FALSE(IsWindowVisible(wnd));

    struct {
        const char* name;
        std::int32_t len;
        std::int32_t first;
    } const refused[] = {
        {"negative len", -1, 1},
        {"len over the data part", proc_msg::max_data + 1, 1},
        {"show without its int32", 2, 1},
        {"most negative len", INT32_MIN, 1},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        auto m = make_msg(proc_msg::sc_wnd_show, r.len, &r.first, sizeof r.first);
        std::thread([&] { c.on_message(0, 0, m.get()); }).join();
        c.on_message(0, 0, nullptr);
        c.handle_box_messages();
        EXPECT_FALSE(IsWindowVisible(wnd));
    }
    const std::int32_t show = 7;
    auto m = make_msg(proc_msg::sc_wnd_show, proc_msg::max_data, &show, sizeof show);
    std::thread([&] { c.on_message(0, 0, m.get()); }).join();
    c.handle_box_messages();
    EXPECT_TRUE(IsWindowVisible(wnd)) << "a full data part is taken";
    DestroyWindow(wnd);
}

TEST(QqBoxConnector, LibraryStaysLoadedUnderTheObjectsItMade)
{
    listener box;
    ASSERT_EQ(GetModuleHandleW(L"QQGameProcMsgHelper.dll"), nullptr);
    {
        auto c = std::make_shared<qq_box_connector>(exe_dir(), "o", "k", "p", "", box.port, "");
        ASSERT_TRUE(c->connect());
        ASSERT_TRUE(c->connect()) << "a second connect releases the first object, not the module under it";
        EXPECT_NE(GetModuleHandleW(L"QQGameProcMsgHelper.dll"), nullptr);
    }
    // The object was released (its reader thread joined) and the library,
    // whose threads ran our handler, stays.
    EXPECT_NE(GetModuleHandleW(L"QQGameProcMsgHelper.dll"), nullptr);

    // Without the library nothing is made: "创建管道失败！".
    qq_box_connector none(exe_dir() / L"missing", "o", "k", "p", "", box.port, "");
    EXPECT_FALSE(none.connect());
}

std::vector<std::wstring> model_ids_set;

TEST(QqBoxConnector, ModelIdIsSetOnlyWhenGiven)
{
    const auto real = qq_box_connector::set_model_id;
    qq_box_connector::set_model_id = [](const std::wstring& id) { model_ids_set.push_back(id); };
    {
        qq_box_connector empty(exe_dir(), "o", "k", "p", "", "", "");
        qq_box_connector given(exe_dir(), "o", "k", "p", "Tencent.QQGame.\u6d4b", "", "");
    }
    qq_box_connector::set_model_id = real;
    EXPECT_EQ(model_ids_set, std::vector<std::wstring>{L"Tencent.QQGame.\u6d4b"})
        << "an empty ModelID leaves it alone; a given one goes over as UTF-16";
    // The real setter takes it (Shell32 may not have the export: then nothing).
    qq_box_connector real_one(exe_dir(), "o", "k", "p", "Tencent.QQGame.Test", "", "");
}
