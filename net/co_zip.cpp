/*
 * Makes archive extraction awaitable for coroutines. The archive's first bytes choose between the
 * zip and 7z extractors. un_zip awaits one archive. un_zips starts every archive at once and
 * resumes after the last one finishes, with their errors joined.
 */
#include "net/co_zip.h"

#include "foundation/win_handle.h"
#include "net/zip.h"

#include <windows.h>

#include <algorithm>
#include <memory>

namespace co::zip {

namespace {

void start_job(const std::filesystem::path& archive, const std::filesystem::path& dest, ::zip::callback cb)
{
    // Every type but 1 goes to un_7z, including 0 for an unknown or unreadable file.
    if (detect_archive_type(archive) == 1)
        ::zip::un_zip(archive.wstring(), dest.wstring(), std::move(cb));
    else
        ::zip::un_7z(archive.wstring(), dest.wstring(), std::move(cb));
}

}  // namespace

int detect_archive_type(const std::filesystem::path& archive)
{
    unsigned char head[6] = {};
    const raii::unique_hfile f(CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return 0;
    DWORD got = 0;
    // A file shorter than six bytes leaves the rest of head zero, so it matches neither signature
    // and gives 0.
    if (!ReadFile(f.get(), head, sizeof head, &got, nullptr))
        return 0;
    if (head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04)
        return 1;
    static const unsigned char sig7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (std::equal(head, head + 6, sig7z))
        return 2;
    return 0;
}

awaiter<std::string> un_zip(std::pair<std::filesystem::path, std::filesystem::path> archive_and_dest,
                            std::function<void(long current, long total)> progress)
{
    return awaiter<std::string>(
        [job = std::move(archive_and_dest), progress](awaiter<std::string>::result_fn resume) {
            start_job(job.first, job.second,
                      [resume, progress](const std::string& err, long current, long total, bool finished) {
                          // Calls that are not final carry progress only; the final one resumes
                          // the coroutine with its error text.
                          if (!finished) {
                              if (progress)
                                  progress(current, total);
                              return;
                          }
                          resume(err);
                      });
        });
}

awaiter<std::string> un_zips(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs,
    std::function<void(long current, long total)> progress)
{
    return awaiter<std::string>([pairs, progress](awaiter<std::string>::result_fn resume) {
        if (pairs.empty()) {
            resume("");
            return;
        }
        // Shared by every job's callback; the count reaches zero only when every job has sent its
        // final call.
        auto node = std::make_shared<zip_node>();
        node->remaining = static_cast<int>(pairs.size());
        for (const auto& [archive, dest] : pairs) {
            start_job(
                archive, dest,
                [node, resume, progress](const std::string& err, long current, long total, bool finished) {
                    if (!finished) {
                        if (progress)
                            progress(current, total);
                        return;
                    }
                    // An empty text counts as success. Texts are joined with ";" between them, not
                    // after each one as downloads does: failures "a" and "b" give "a;b".
                    if (!err.empty()) {
                        if (!node->errors.empty())
                            node->errors += ";";
                        node->errors += err;
                    }
                    if (--node->remaining == 0)
                        resume(node->errors);
                });
        }
    });
}

}  // namespace co::zip
