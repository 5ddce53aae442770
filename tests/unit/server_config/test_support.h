/*
 * Supplies helpers for the server configuration tests. log_path opens a per-process log in the
 * temp directory once, read_log returns its bytes, and pump_until and pump_for drive the tick
 * loop. pool_scope attaches a task pool for one test after making sure the log is open. cfg_server
 * wraps a local test server whose handler maps each request target to one of four documents and
 * answers as its plan says. A test then inspects the traffic through targets, asked and hits.
 */
#pragma once
// Shared by the server configuration tests: the process log, a tick pump and
// configuration servers that serve scripted documents.

#include "foundation/log.h"
#include "foundation/task_pool.h"
#include "tests/unit/net/test_server.h"
#include "tests/unit/support/tick_until.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sc_test {

// The log of this test process, opened on first use.
inline const std::filesystem::path& log_path()
{
    // The lambda runs once, on first use, under the language's rules for function statics. The
    // process id in the name keeps concurrent test processes from sharing a log. Calling log_init
    // here means any helper that touches the path opens the log first.
    static const std::filesystem::path path = [] {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        auto p = std::filesystem::path(base) /
                 (L"server_config_tests_" + std::to_wstring(GetCurrentProcessId()) + L".log");
        log_init(p);
        return p;
    }();
    return path;
}

inline std::string read_log()
{
    std::ifstream in(log_path(), std::ios::binary);
    // Reads the whole file as raw bytes. If the file cannot be opened, the result is empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the tick (as the application window's timer would) until pred holds
// or limit_ms passes; true when pred held.
inline bool pump_until(const std::function<bool()>& pred, int limit_ms)
{
    return test_support::tick_until(pred, std::chrono::milliseconds(limit_ms));
}

inline void pump_for(int ms)
{
    // The predicate never holds, so this always runs the tick for the full ms.
    pump_until([] { return false; }, ms);
}

// A task pool on the test thread for the duration of a test.
class pool_scope {
public:
    pool_scope()
    {
        // Called only for its side effect of opening the log before the pool is attached.
        log_path();
        task_pool::attach();
    }
    ~pool_scope() { task_pool::release(); }
    // Copying is deleted so that release runs once for each attach.
    pool_scope(const pool_scope&) = delete;
    pool_scope& operator=(const pool_scope&) = delete;
};

// The four documents a server can be asked for, and the ways it may answer each one. The slow
// kinds wait slow_ms before answering.
enum class doc { shell, localize, game, platform };
enum class serve { valid, not_found, html, malformed_doc, slow_valid, slow_fail };

// Names for test output. The trailing return covers values outside the enumerators.
inline const char* doc_name(doc d)
{
    switch (d) {
        case doc::shell:
            return "shell";
        case doc::localize:
            return "localize";
        case doc::game:
            return "game";
        case doc::platform:
            return "platform";
    }
    return "?";
}

inline const char* serve_name(serve s)
{
    switch (s) {
        case serve::valid:
            return "valid";
        case serve::not_found:
            return "not_found";
        case serve::html:
            return "html";
        case serve::malformed_doc:
            return "malformed";
        case serve::slow_valid:
            return "slow_valid";
        case serve::slow_fail:
            return "slow_fail";
    }
    return "?";
}

inline constexpr const char* project = "proj";
inline constexpr const char* game_id = "1001";
inline constexpr const char* platform = "plat";
inline constexpr int slow_ms = 1500;

// A configuration server for project/game_id/platform above. Its documents
// name it (label) so a test sees which server served what; documents without
// a plan entry are served valid.
class cfg_server {
public:
    // The handler lambda captures this, so the server must stay bound to this object. server_ is
    // declared last, so it is built after the members that answer reads and destroyed before them.
    cfg_server(std::string label, std::string prefix, std::map<doc, serve> plan = {})
        : label_(std::move(label)),
          prefix_(std::move(prefix)),
          plan_(std::move(plan)),
          server_([this](net_test::conn& c) { answer(c); })
    {
    }

    // The prefix follows the host and port, and path_of supplies the rest of a document's target.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + prefix_; }
    const std::string& label() const { return label_; }

    // Request targets in arrival order.
    std::vector<std::string> targets() const
    {
        // A request line is method, target and version, so the target is the text between the
        // first two spaces. For example, GET /shell/shell.ini HTTP/1.1 gives /shell/shell.ini.
        std::vector<std::string> out;
        for (const auto& head : server_.requests()) {
            const auto sp1 = head.find(' ');
            const auto sp2 = head.find(' ', sp1 + 1);
            out.push_back(head.substr(sp1 + 1, sp2 - sp1 - 1));
        }
        return out;
    }

    // How many requests asked for d.
    int asked(doc d) const
    {
        // Counts the requests whose target, after the prefix and before any query, names d.
        // Targets outside the prefix or naming other paths are not counted.
        int count = 0;
        for (const auto& t : targets())
            if (doc_of(t) == static_cast<int>(d))
                ++count;
        return count;
    }

    int hits() const { return server_.hits(); }

    static std::string path_of(doc d)
    {
        // Game documents sit under the project and game id. The platform document is named after
        // the platform, giving /games/proj/1001/configs/plat.ini.
        const std::string game_dir = std::string("/games/") + project + "/" + game_id + "/configs/";
        switch (d) {
            case doc::shell:
                return "/shell/shell.ini";
            case doc::localize:
                return "/shell/shell-localize.json";
            case doc::game:
                return game_dir + "game.ini";
            case doc::platform:
                return game_dir + platform + ".ini";
        }
        return {};
    }

private:
    int doc_of(const std::string& target) const
    {
        // rfind starting at 0 tests only whether the target begins with the prefix. If it does
        // not, the result is -1.
        if (target.rfind(prefix_, 0) != 0)
            return -1;
        // When there is no '?', find returns npos and the count wraps to a huge value. substr
        // clamps that to the rest of the string.
        const std::string path = target.substr(prefix_.size(), target.find('?') - prefix_.size());
        for (doc d : {doc::shell, doc::localize, doc::game, doc::platform})
            if (path == path_of(d))
                return static_cast<int>(d);
        return -1;
    }

    std::string valid_body(doc d) const
    {
        // Each valid body carries the label so a test can tell servers apart. The platform
        // document uses CRLF line ends, and the shell document opens with a comment line.
        switch (d) {
            case doc::shell:
                return "; launcher document\n[test]\nshell_from=" + label_ + "\n";
            case doc::localize:
                return "{\"from\": {\"en\": \"" + label_ + "\"}}";
            case doc::game:
                return "[test]\ngame_from=" + label_ + "\n";
            case doc::platform:
                return "[test]\r\nplatform_from=" + label_ + "\r\n";
        }
        return {};
    }

    void answer(net_test::conn& c)
    {
        const std::string head = c.read_request();
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        // An unknown target gives -1 and is answered as not_found, whatever the plan says.
        const int d = doc_of(head.substr(sp1 + 1, sp2 - sp1 - 1));
        serve how = serve::not_found;
        if (d >= 0) {
            auto it = plan_.find(static_cast<doc>(d));
            how = it == plan_.end() ? serve::valid : it->second;
        }
        // The delay comes before any reply, so the client receives nothing until slow_ms has
        // passed.
        if (how == serve::slow_valid || how == serve::slow_fail)
            Sleep(slow_ms);
        std::string status = "200 OK";
        std::string body;
        switch (how) {
            case serve::valid:
            case serve::slow_valid:
                body = valid_body(static_cast<doc>(d));
                break;
            case serve::not_found:
            case serve::slow_fail:
                status = "404 Not Found";
                body = "no such document";
                break;
            // html answers 200 with a page in place of a document. malformed answers 200 with
            // truncated JSON for localize, or an ini line without '=' for the other documents.
            case serve::html:
                body = "<!DOCTYPE html>\n<html><body>maintenance</body></html>\n";
                break;
            case serve::malformed_doc:
                body = static_cast<doc>(d) == doc::localize ? "{\"from\": {\"en\": "
                                                            : "[test]\nnot an ini line\n";
                break;
        }
        // Content-Length and Connection: close mark where the body ends. Each connection serves
        // exactly one request.
        c.send("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        c.close();
    }

    std::string label_;
    std::string prefix_;
    std::map<doc, serve> plan_;
    net_test::server server_;
};

}  // namespace sc_test
