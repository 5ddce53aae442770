// The configuration servers come from the executable's string-table entry
// 106: a copy of a small program gets that entry patched to list two local
// servers, as a build for a publisher would.

#include "foundation/str_util.h"
#include "tests/unit/server_config/test_support.h"
#include "tests/unit/support/child_process.h"
#include "tests/unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "foundation/win_handle.h"

namespace {

namespace fs = std::filesystem;
using sc_test::cfg_server;
using sc_test::doc;
using sc_test::serve;

using test_support::exe_dir;

// finished stays false when the output file cannot be created, the child does not start, or the
// child outlives the limit. In the last case the child is terminated with code 99.
struct run_result {
    bool finished = false;
    DWORD code = 0;
    std::string output;
};

// Runs exe with args, its standard output into out_file, waiting at most limit_ms.
run_result run(const fs::path& exe, const std::wstring& args, const fs::path& out_file, DWORD limit_ms)
{
    run_result r;
    // The handle is made inheritable, and CreateProcessW is called with inheritance on, so the
    // child receives a usable copy.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    raii::unique_hfile out(CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out)
        return r;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // Standard output and standard error go to the same file, so output holds both in the order
    // they were written.
    si.hStdOutput = out.get();
    si.hStdError = out.get();
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    // The quoted program path comes first because the child sees it as argv[0]. args follows after
    // a space.
    std::wstring cmd = L"\"" + exe.wstring() + L"\" " + args;
    const BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &si, &pi);
    out.reset();  // the child holds its own copy
    if (!started)
        return r;
    const raii::unique_handle process(pi.hProcess), thread(pi.hThread);
    r.finished = WaitForSingleObject(process.get(), limit_ms) == WAIT_OBJECT_0;
    if (!r.finished)
        TerminateProcess(process.get(), 99);
    GetExitCodeProcess(process.get(), &r.code);
    std::ifstream in(out_file, std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

TEST(CfgServers, TheServersOfEntry106AreTriedInOrder)
{
    // A answers 404 for the game document only. B serves every document under the /mirror prefix.
    cfg_server a("A", "", {{doc::game, serve::not_found}});
    cfg_server b("B", "/mirror");
    test_support::temp_folder dir;
    const fs::path program = dir.path() / L"ruzevod.exe";
    // Works on a copy, so patching never changes the built fixture.
    fs::copy_file(exe_dir() / L"server_config_cfg_fixture.exe", program);

    // rcpatch receives the copy and the entry "106=<A base>,<B base>". The comma-separated list
    // gives the order in which servers are tried.
    const auto patched =
        run(exe_dir() / L"rcpatch.exe",
            L"\"" + program.wstring() + L"\" \"106=" + str_util::to_wide(a.base() + "," + b.base()) + L"\"",
            dir.path() / L"rcpatch.txt", 30000);
    ASSERT_TRUE(patched.finished);
    ASSERT_EQ(patched.code, 0u) << patched.output;

    // The fixture takes a project, a game id and a platform. It prints the done status, the base
    // URL in use and which server supplied the game document.
    const auto got = run(program, L"proj 1001 plat", dir.path() / L"out.txt", 60000);
    ASSERT_TRUE(got.finished) << got.output;
    EXPECT_EQ(got.code, 0u);
    // The base is B's because the game document came from B.
    EXPECT_EQ(got.output, "done:ok\nbase:" + b.base() + "\ngame_from:B\n");

    const auto a_targets = a.targets();
    EXPECT_EQ(a_targets.size(), 4u);
    // A is asked once for each of the four documents, including the game document it refuses.
    for (doc d : {doc::shell, doc::localize, doc::game, doc::platform})
        EXPECT_EQ(a.asked(d), 1) << sc_test::doc_name(d);
    // Every request carries ?v= followed by 13 digits.
    const std::regex versioned(R"(/[-/.\w]+\?v=\d{13})");
    for (const auto& t : a_targets)
        EXPECT_TRUE(std::regex_match(t, versioned)) << t;
    // B is asked only for the game document, under its /mirror prefix.
    ASSERT_EQ(b.targets().size(), 1u);
    EXPECT_TRUE(std::regex_match(b.targets()[0],
                                 std::regex(R"(/mirror/games/proj/1001/configs/game\.ini\?v=\d{13})")))
        << b.targets()[0];
}

}  // namespace
