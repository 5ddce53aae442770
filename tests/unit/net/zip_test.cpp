/*
 * Tests the archive unpackers against archives, listings and hash files in the folder that
 * net_test::data_dir names. The Archives fixture gives each test a fresh, randomly named folder
 * under the temp directory and attaches the test thread to the task pool. Its run helper starts
 * zip::un_zip or zip::un_7z, then ticks the pool until the one final callback arrives, keeping
 * every progress report on the way. Results are checked against SHA-256 sums in tree.txt and
 * big_tree.txt, and error texts either in full or, through expect_text, by their start. Some tests
 * add a memory ceiling, a name code page, a kill point or a pool stop; TearDown resets the code
 * page, clears the pool and then removes the folder.
 */
#include "net/zip.h"

#include "foundation/file_ops.h"
#include "foundation/kill_point.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "tests/unit/net/memory_ceiling.h"
#include "tests/unit/net/test_server.h"
#include "tests/unit/support/temp_share.h"

#include <gtest/gtest.h>
#include <mbedtls/sha256.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using starter = void (*)(const std::wstring&, const std::wstring&, zip::callback);

// Holds what run's callback saw. finals counts final calls, and the next three fields copy the
// last of them, so -1 in current and total means no final call came. progress keeps each non-final
// (current, total) pair in order. progress_err_empty stays true only while every non-final call
// carries an empty error.
struct job_result {
    int finals = 0;
    std::string err;
    long current = -1;
    long total = -1;
    std::vector<std::pair<long, long>> progress;
    bool progress_err_empty = true;
};

fs::path long_aware(const fs::path& p)
{
    return fs::path(L"\\\\?\\" + p.wstring());
}

// Reads the whole file into memory and returns 64 lowercase hex digits, high nibble first. The
// last argument 0 asks mbedtls for SHA-256 rather than SHA-224. A file that cannot be opened
// hashes as empty data, so the test reports a mismatch instead of crashing.
std::string sha256_of(const fs::path& p)
{
    std::ifstream f(long_aware(p), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    const std::string data = ss.str();
    unsigned char sum[32];
    mbedtls_sha256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sum, 0);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : sum) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Equal texts, or when want ends in '*', got starts with what comes before it.
void expect_text(const std::string& got, const std::string& want)
{
    // Example: want "err:*" compares the first four characters of got with "err:", so "err:-103"
    // passes. A got shorter than the prefix is compared whole and fails, and an empty want needs
    // an empty got.
    if (!want.empty() && want.back() == '*')
        EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << got;
    else
        EXPECT_EQ(got, want);
}

// Reads every byte through the long-aware path. A missing file gives an empty string, which never
// equals the texts the tests compare it with.
std::string file_text(const fs::path& p)
{
    std::ifstream f(long_aware(p), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text)
{
    // Parent folders are made first because the ofstream does not create them. A failed write is
    // not reported.
    fs::create_directories(p.parent_path());
    std::ofstream(long_aware(p), std::ios::binary) << text;
}

// Every file under dir, relative to it, sorted.
std::vector<std::wstring> files_under(const fs::path& dir)
{
    // Only regular files are listed, so empty folders do not show. Names come out relative to dir,
    // such as a\b\c.txt.
    std::vector<std::wstring> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            names.push_back(e.path().lexically_relative(dir).wstring());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test data_ (the archives folder), root_ (a fresh temp folder) and dst_, a path under
// root_ that is never created here. ThreadWithoutPoolRunsNothing relies on dst_ not existing.
class Archives : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = net_test::data_dir();
        // A skip here leaves root_ unset, which is why TearDown removes the folder only when root_
        // is not empty.
        if (dir.empty())
            GTEST_SKIP() << "NET_TEST_DATA is not set (the CTest fixtures make the archives)";
        data_ = fs::path(str_util::to_wide(dir)) / L"archives";
        std::random_device rd;
        root_ = fs::temp_directory_path() / (L"net_zip_" + std::to_wstring(rd()));
        fs::create_directories(root_);
        dst_ = root_ / L"dst";
        // Attaches the test thread to the task pool. run and the other waits tick it until
        // callbacks arrive; ThreadWithoutPoolRunsNothing shows that a thread that was never
        // attached gets nothing done.
        task_pool::attach();
    }
    void TearDown() override
    {
        // Puts the name code page back to 0 after NamesWithoutTheUtf8FlagAreInTheAnsiCodePage
        // changes it. It also clears the pool, which the stopping tests leave stopped, so neither
        // carries into the next test.
        zip::set_name_code_page(0);
        task_pool::clear();
        // The launcher's own removal: the library's gives up at the names
        // longer than MAX_PATH that the archives hold, and left the folder.
        if (!root_.empty())
            utils::remove_all(root_);
    }

    // Starts the job, then ticks the pool for up to 60 seconds until the final call lands. A job
    // that never finishes fails the finals check and returns with current and total still -1.
    job_result run(starter start, const fs::path& archive, const fs::path& dst)
    {
        job_result r;
        start(archive.wstring(), dst.wstring(),
              [&r](const std::string& err, long current, long total, bool finished) {
                  if (finished) {
                      ++r.finals;
                      r.err = err;
                      r.current = current;
                      r.total = total;
                  } else {
                      r.progress.emplace_back(current, total);
                      r.progress_err_empty = r.progress_err_empty && err.empty();
                  }
              });
        // The entry point may only queue the work. A final call made before it returns fails here.
        EXPECT_EQ(r.finals, 0) << "the final call came from inside the entry point";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (r.finals == 0 && std::chrono::steady_clock::now() < limit) {
            task_pool::tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // No second final call may follow.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
            task_pool::tick();
        }
        EXPECT_EQ(r.finals, 1);
        // A progress call that carries error text fails the test; only the final call may report
        // an error.
        EXPECT_TRUE(r.progress_err_empty);
        return r;
    }

    // Every file of tree.txt exists under dst with its content; its empty
    // folders exist only when empty_folders is set. Returns the entry count.
    int expect_tree(const fs::path& dst, bool empty_folders)
    {
        // Each line of tree.txt is a name, a tab, and then either "dir" or the file's SHA-256 in
        // hex. make_preferred turns any forward slashes in the name into backslashes before it is
        // joined to dst.
        std::ifstream f(data_ / L"tree.txt", std::ios::binary);
        std::string line;
        int checked = 0;
        while (std::getline(f, line)) {
            const auto tab = line.find('\t');
            const std::string name = line.substr(0, tab);
            const std::string want = line.substr(tab + 1);
            const fs::path p = dst / fs::path(str_util::to_wide(name)).make_preferred();
            SCOPED_TRACE(name);
            if (want == "dir") {
                // A "dir" line must exist exactly when empty_folders is set. Such lines can
                // therefore only name folders with no file under them, because a folder that holds
                // files would exist either way.
                EXPECT_EQ(fs::exists(long_aware(p)), empty_folders);
                if (empty_folders) {
                    EXPECT_TRUE(fs::is_directory(long_aware(p)));
                }
            } else {
                EXPECT_TRUE(fs::is_regular_file(long_aware(p)));
                if (fs::is_regular_file(long_aware(p))) {
                    EXPECT_EQ(sha256_of(p), want);
                }
            }
            ++checked;
        }
        // More than five entries proves tree.txt was found and read. A missing file reads as zero
        // lines and would otherwise pass.
        EXPECT_GT(checked, 5);
        return checked;
    }

    fs::path data_;
    fs::path root_;
    fs::path dst_;
};

TEST_F(Archives, WellFormedArchivesUnpackWhole)
{
    struct row {
        const wchar_t* file;
        starter start;
    } rows[] = {
        {L"tree.zip", zip::un_zip},   {L"infozip.zip", zip::un_zip}, {L"lzma.7z", zip::un_7z},
        {L"lzma2.7z", zip::un_7z},    {L"copy.7z", zip::un_7z},      {L"bcj2.7z", zip::un_7z},
        {L"blocks.7z", zip::un_7z},   {L"bcj_lzma2.7z", zip::un_7z}, {L"bcj_lzma.7z", zip::un_7z},
        {L"bcj_copy.7z", zip::un_7z},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(str_util::from_wide(r.file));
        // Comparing the function pointers tells the 7z rows from the zip rows.
        const bool is_7z = r.start == zip::un_7z;
        const fs::path dst = root_ / r.file;
        const auto got = run(r.start, data_ / r.file, dst);
        EXPECT_EQ(got.err, "");
        EXPECT_GT(got.total, 8);
        EXPECT_EQ(got.current, got.total);
        // Progress must never report more than its total and must never go backwards.
        for (std::size_t i = 0; i < got.progress.size(); ++i) {
            EXPECT_LE(got.progress[i].first, got.progress[i].second);
            if (i > 0) {
                EXPECT_LE(got.progress[i - 1].first, got.progress[i].first);
            }
            // 7z reports after each file but the last; only the final call has N of N.
            if (is_7z && got.progress[i].first != 0) {
                EXPECT_LT(got.progress[i].first, got.total);
            }
        }
        // A zip creates no empty folder, a 7z does; both count folder entries.
        const int entries = expect_tree(dst, is_7z);
        // Only tree.zip's final total is held to the number of tree.txt lines checked, folder
        // lines included.
        if (std::wstring(r.file) == L"tree.zip") {
            EXPECT_EQ(got.total, entries);
        }
    }
    // BCJ2 took the executable through its x86 filter.
    EXPECT_EQ(fs::file_size(root_ / L"bcj2.7z" / L"a" / L"prog.exe"), 200000u);
}

TEST_F(Archives, ArchivesOnAShareUnpackOnTheShare)
{
    // The copy and the checks use share.local(), while the unpack gets paths built with share /
    // name, so the unpacker reads and writes by the share's path.
    test_support::temp_share share;
    if (!share.available())
        GTEST_SKIP() << "no share can be made here";
    struct row {
        const wchar_t* file;
        starter start;
    } rows[] = {{L"tree.zip", zip::un_zip}, {L"lzma2.7z", zip::un_7z}};
    for (const auto& r : rows) {
        SCOPED_TRACE(str_util::from_wide(r.file));
        // copy_file throws if the target already exists, so each row must name a different
        // archive.
        fs::copy_file(data_ / r.file, share.local() / r.file);
        const auto got = run(r.start, share / r.file, share / L"games" / r.file / L"res");
        EXPECT_EQ(got.err, "");
        expect_tree(share.local() / L"games" / r.file / L"res", r.start == zip::un_7z);
    }
}

TEST_F(Archives, BlocksLargerThanTheMemoryCeilingUnpack)
{
    // Every allocation above the ceiling fails, so a block decoded whole into
    // memory cannot unpack; the shapes 7-Zip writes by default stream through
    // a dictionary below it. BCJ2 blocks are still decoded whole: they fail,
    // with the block's size in the text.
    const std::string block = [&] {
        // Only the first whitespace-separated word of big_block_size.txt is read. It goes straight
        // into the expected BCJ2 error text.
        std::ifstream f(data_ / L"big_block_size.txt");
        std::string s;
        f >> s;
        return s;
    }();
    // An empty value means the file was missing or empty, and the BCJ2 row could not be checked.
    ASSERT_FALSE(block.empty());
    struct row {
        const wchar_t* file;
        std::string err;
    } rows[] = {
        {L"big_copy.7z", ""},
        {L"big_lzma.7z", ""},
        {L"big_lzma2.7z", ""},
        {L"big_bcj_copy.7z", ""},
        {L"big_bcj_lzma.7z", ""},
        {L"big_bcj_lzma2.7z", ""},
        {L"big_bcj2.7z", "cannot allocate memory for a solid block of " + block + " bytes"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(str_util::from_wide(r.file));
        // Each row starts from an empty destination, so files from an earlier row cannot satisfy
        // its checks.
        fs::remove_all(dst_);
        job_result got;
        {
            // 1536 * 1024 is 1,572,864 bytes. The ceiling lives in this inner scope so it is gone
            // before the checks below, where sha256_of loads whole files into memory.
            net_test::memory_ceiling ceiling(1536 * 1024);
            got = run(zip::un_7z, data_ / r.file, dst_);
        }
        EXPECT_EQ(got.err, r.err);
        // Rows that expect an error stop once the text matches; no files are checked for them.
        if (!r.err.empty())
            continue;
        EXPECT_EQ(got.current, 5);  // four files and the folder "sub"
        std::ifstream f(data_ / L"big_tree.txt", std::ios::binary);
        std::string line;
        while (std::getline(f, line)) {
            const auto tab = line.find('\t');
            const fs::path p = dst_ / fs::path(str_util::to_wide(line.substr(0, tab))).make_preferred();
            SCOPED_TRACE(line.substr(0, tab));
            ASSERT_TRUE(fs::is_regular_file(p));
            EXPECT_EQ(sha256_of(p), line.substr(tab + 1));
        }
    }
}

TEST_F(Archives, NamesWithoutTheUtf8FlagAreInTheAnsiCodePage)
{
    // Made on Windows, names in GBK without the UTF-8 flag: D7CAD4B4/,
    // D7CAD4B4/CBB5C3F7.txt, D7CAD4B4/BB5C (a file) and CDBC/1.txt (CD BC is
    // also valid UTF-8).
    struct row {
        unsigned code_page;
        std::vector<std::wstring> names;  // sorted
        std::wstring text_file;
    } rows[] = {
        {936,
         {L"\u56fe", L"\u56fe\\1.txt", L"\u8d44\u6e90", L"\u8d44\u6e90\\\u7c60",
          L"\u8d44\u6e90\\\u8bf4\u660e.txt"},
         L"\u8d44\u6e90\\\u8bf4\u660e.txt"},
        // Read in code page 1252, BB 5C is "\u00bb\\": a folder entry, so nothing.
        {1252,
         {L"\u00cd\u00bc", L"\u00cd\u00bc\\1.txt", L"\u00d7\u00ca\u00d4\u00b4",
          L"\u00d7\u00ca\u00d4\u00b4\\\u00cb\u00b5\u00c3\u00f7.txt"},
         L"\u00d7\u00ca\u00d4\u00b4\\\u00cb\u00b5\u00c3\u00f7.txt"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code_page);
        // The code page is set before the unpack starts, so it decides how the names without the
        // UTF-8 flag are read in this run.
        zip::set_name_code_page(r.code_page);
        // Each code page unpacks into its own folder, so the two sets of names never mix.
        const fs::path dst = root_ / std::to_wstring(r.code_page);
        const auto got = run(zip::un_zip, data_ / L"gbk.zip", dst);
        EXPECT_EQ(got.err, "");
        std::vector<std::wstring> names;
        // Unlike files_under, this lists folders too, so folder entries appear among the names.
        for (const auto& e : fs::recursive_directory_iterator(dst))
            names.push_back(e.path().lexically_relative(dst).wstring());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, r.names);
        std::ifstream f(dst / r.text_file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The file's bytes are compared raw and are the same for both rows: the code page changes
        // how names are read, not the data.
        EXPECT_EQ(text, "\xcb\xb5\xc3\xf7");
    }
}

TEST_F(Archives, EmptyZipSucceedsWithNothing)
{
    // An empty zip must end with an empty error and report 0 of 0.
    const auto got = run(zip::un_zip, data_ / L"empty.zip", dst_);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.current, 0);
    EXPECT_EQ(got.total, 0);
}

TEST_F(Archives, DamagedArchivesFail)
{
    // The expected errors name paths in the narrow form that from_wide gives, so the destination
    // and sources are converted the same way here.
    const std::string dst8 = str_util::from_wide(dst_.wstring());
    const auto src8 = [&](const wchar_t* f) { return str_util::from_wide((data_ / f).wstring()); };
    struct row {
        const wchar_t* file;
        starter start;
        std::string err;                // a trailing '*' compares the start only
        const wchar_t* left_out;        // a file that must not remain
        const wchar_t* kept = nullptr;  // a file written before the failure, which stays
    } rows[] = {
        {L"crc.zip", zip::un_zip, "CRC error: " + dst8 + "\\bad.txt", L"bad.txt"},
        {L"baddata.zip", zip::un_zip, "read zip entry " + dst8 + "\\broken.bin failed! err:*", L"broken.bin"},
        {L"badheader.zip", zip::un_zip, "cannot open zip entry first.txt", L"first.txt"},
        {L"truncated.zip", zip::un_zip, "cannot open zip file: " + src8(L"truncated.zip"), nullptr},
        {L"missing.zip", zip::un_zip, "cannot open zip file: " + src8(L"missing.zip"), nullptr},
        {L"crc.7z", zip::un_7z, "CRC error", L"data.txt"},
        {L"damaged_lzma2.7z", zip::un_7z, "unknow err, wres:1", L"b_second.bin", L"a_first.txt"},
        {L"truncated.7z", zip::un_7z, "unknow err, wres:*", nullptr},
        {L"notarchive.7z", zip::un_7z, "unknow err, wres:*", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(str_util::from_wide(r.file));
        // Each row starts from an empty destination, so a file left by an earlier row cannot
        // satisfy or spoil the checks.
        fs::remove_all(dst_);
        const auto got = run(r.start, data_ / r.file, dst_);
        expect_text(got.err, r.err);
        // left_out is null for archives that fail as a whole, where there is no entry file to look
        // for.
        if (r.left_out) {
            EXPECT_FALSE(fs::exists(dst_ / r.left_out));
        }
        if (r.kept) {
            EXPECT_TRUE(fs::is_regular_file(dst_ / r.kept));
        }
    }
}

TEST_F(Archives, DamagedEntryLeavesTheInstalledFileAsItWas)
{
    // An installed file of the damaged entry's name stays exactly as it was,
    // and the folder gains only the archive's entries before the damage.
    const std::string dst8 = str_util::from_wide(dst_.wstring());
    const std::string installed = "the installed version, which must survive";
    struct row {
        const wchar_t* file;
        starter start;
        const wchar_t* entry;  // damaged, and installed beforehand
        std::string err;       // a trailing '*' compares the start only
        std::vector<std::wstring> before;
    } rows[] = {
        // Data that fail their CRC.
        {L"crc.zip", zip::un_zip, L"bad.txt", "CRC error: " + dst8 + "\\bad.txt", {L"ok.txt"}},
        {L"crc.7z", zip::un_7z, L"data.txt", "CRC error", {}},
        {L"crc_bcj2.7z", zip::un_7z, L"data.bin", "CRC error", {}},
        // Sizes that lie: a stored entry cut short, a deflated one claiming more
        // than it holds, a 7z block claiming more than it decodes to.
        {L"cut.zip", zip::un_zip, L"cut.bin", "read zip entry " + dst8 + "\\cut.bin failed! err:-103", {}},
        {L"long.zip", zip::un_zip, L"long.bin", "read zip entry " + dst8 + "\\long.bin failed! err:-103", {}},
        {L"size_lzma2.7z", zip::un_7z, L"b_second.bin", "unknow err, wres:1", {L"a_first.txt"}},
        // Data that do not decode.
        {L"baddata.zip",
         zip::un_zip,
         L"broken.bin",
         "read zip entry " + dst8 + "\\broken.bin failed! err:*",
         {}},
        {L"damaged_lzma2.7z", zip::un_7z, L"b_second.bin", "unknow err, wres:1", {L"a_first.txt"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(str_util::from_wide(r.file));
        fs::remove_all(dst_);
        // A file with the damaged entry's name is put in place first. The checks then prove the
        // failed unpack neither removed nor replaced it.
        write_text(dst_ / r.entry, installed);
        const auto got = run(r.start, data_ / r.file, dst_);
        expect_text(got.err, r.err);
        EXPECT_TRUE(file_text(dst_ / r.entry) == installed) << "the installed file was replaced";
        std::vector<std::wstring> want = r.before;
        want.push_back(r.entry);
        std::sort(want.begin(), want.end());
        // The folder must hold only the entries before the damage plus the installed file. No
        // temporary file of the damaged entry may remain, and no later entry may be written.
        EXPECT_EQ(files_under(dst_), want);
    }
}

TEST_F(Archives, TemporariesLeftBehindAreRemovedByTheNextUnpack)
{
    // A killed unpack leaves the temporary file of the entry it was writing
    // beside that entry's target. The next unpack removes such files from the
    // folders it writes to, and nothing else: not a player's file of a
    // similar name, not a folder, not anything outside the destination.
    const std::vector<fs::path> leftovers = {L"~ruzevod-unpack.0badf00d.tmp",
                                             fs::path(L"a") / L"b" / L"~RUZEVOD-UNPACK.12345678.tmp"};
    // Each kept name differs from the leftovers in one way: a space instead of the dot, a middle
    // part of other characters, an extra .bak, no leading tilde, or a folder instead of a file.
    // The upper-case leftover shows that the removal ignores case.
    const std::vector<fs::path> kept = {L"~ruzevod-unpack notes.txt", L"~ruzevod-unpack.my notes.txt",
                                        fs::path(L"a") / L"b" / L"~ruzevod-unpack.0badf00d.tmp.bak",
                                        fs::path(L"a") / L"b" / L"ruzevod-unpack.1.tmp",
                                        fs::path(L"a") / L"~ruzevod-unpack.dir.tmp" / L"inside.txt"};
    for (const auto& [file, start] : {std::pair<const wchar_t*, starter>{L"tree.zip", zip::un_zip},
                                      std::pair<const wchar_t*, starter>{L"lzma2.7z", zip::un_7z}}) {
        SCOPED_TRACE(str_util::from_wide(file));
        const fs::path box = root_ / (std::wstring(file) + L".left");
        const fs::path dst = box / L"dst";
        for (const auto& p : leftovers)
            write_text(dst / p, "cut short by a kill");
        for (const auto& p : kept)
            write_text(dst / p, "a player's");
        // A leftover-like name in the box, beside the destination rather than inside it, must
        // survive.
        const fs::path outside = box / L"~ruzevod-unpack.0badf00d.tmp";
        write_text(outside, "not in the destination");
        const auto got = run(start, data_ / file, dst);
        EXPECT_EQ(got.err, "");
        for (const auto& p : leftovers)
            EXPECT_FALSE(fs::exists(dst / p)) << str_util::from_wide(p.wstring());
        for (const auto& p : kept)
            EXPECT_TRUE(file_text(dst / p) == "a player's") << str_util::from_wide(p.wstring());
        EXPECT_TRUE(fs::exists(outside));
        // The archive must still unpack whole alongside the removals.
        expect_tree(dst, start == zip::un_7z);
    }
}

TEST_F(Archives, Missing7zNamesThePathAndTheSystemError)
{
    const fs::path src = data_ / L"missing.7z";
    const auto got = run(zip::un_7z, src, dst_);
    // errno 2 is ENOENT in the C runtime, meaning the file does not exist.
    EXPECT_EQ(got.err, "cannot zip file: " + str_util::from_wide(src.wstring()) + ", errno:2");
    // Even with nothing unpacked, the final call reports 1 of 1.
    EXPECT_EQ(got.current, 1);
    EXPECT_EQ(got.total, 1);
}

TEST_F(Archives, HostileNamesWriteNothingOutsideTheDestination)
{
    std::vector<std::pair<std::wstring, starter>> files = {
        {L"hostile_dotdot.7z", zip::un_7z},   {L"hostile_colon.7z", zip::un_7z},
        {L"hostile_device.7z", zip::un_7z},   {L"hostile_dot_folder.7z", zip::un_7z},
        {L"hostile_dot_file.7z", zip::un_7z}, {L"hostile_space.7z", zip::un_7z}};
    // hostile_count.txt gives the number of hostileN.zip archives. A missing file leaves count at
    // 0, which the assert catches.
    std::ifstream count_file(data_ / L"hostile_count.txt");
    int count = 0;
    count_file >> count;
    ASSERT_GT(count, 10);
    for (int i = 0; i < count; ++i)
        files.emplace_back(L"hostile" + std::to_wstring(i) + L".zip", zip::un_zip);

    // Absolute names on drive C: that hostile entries may aim at. None of them may exist after any
    // run.
    const fs::path outside_names[] = {L"C:\\abs_evil.txt", L"C:\\drive_evil.txt", L"C:\\evil.txt"};
    for (const auto& [file, start] : files) {
        SCOPED_TRACE(str_util::from_wide(file));
        const fs::path box = root_ / (file + L".box");
        // dst sits two levels down in its own box, so an entry that climbs out with ".." lands
        // inside the box, where the walk below can see it.
        const fs::path dst = box / L"deep" / L"dst";
        fs::create_directories(dst);
        const auto got = run(start, data_ / file, dst);
        // rfind with position 0 checks that err starts with "bad entry name: ".
        EXPECT_EQ(got.err.rfind("bad entry name: ", 0), 0u) << got.err;
        // Only the destination exists in its box; nothing went beside or above it.
        for (const auto& e : fs::recursive_directory_iterator(box)) {
            const fs::path rel = e.path().lexically_relative(dst);
            // Each entry in the box must be dst itself, its parent folder "deep", or a path under
            // dst. Anything beside dst gives a relative path that starts with "..".
            EXPECT_TRUE(e.path() == dst || e.path() == dst.parent_path() ||
                        (!rel.empty() && *rel.begin() != L".."))
                << str_util::from_wide(e.path().wstring());
        }
        // Only before.txt may appear at the top of dst. directory_iterator does not descend, so
        // this checks just that level.
        for (const auto& p : fs::directory_iterator(dst)) {
            const auto name = p.path().filename().wstring();
            EXPECT_TRUE(name == L"before.txt") << str_util::from_wide(name);
        }
        for (const auto& p : outside_names)
            EXPECT_FALSE(fs::exists(p)) << str_util::from_wide(p.wstring());
    }
}

TEST_F(Archives, ExistingFilesAreReplaced)
{
    for (const auto& [file, start] : {std::pair<const wchar_t*, starter>{L"tree.zip", zip::un_zip},
                                      std::pair<const wchar_t*, starter>{L"lzma2.7z", zip::un_7z}}) {
        SCOPED_TRACE(str_util::from_wide(file));
        const fs::path dst = root_ / (std::wstring(file) + L".replace");
        fs::create_directories(dst);
        // The older text is longer, so writing over it without truncating would leave its tail.
        // The exact comparison below catches that.
        std::ofstream(dst / L"readme.txt", std::ios::binary) << "an older and longer version of the file";
        const auto got = run(start, data_ / file, dst);
        EXPECT_EQ(got.err, "");
        std::ifstream f(dst / L"readme.txt", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "hello archive\n");
    }
}

TEST_F(Archives, UnwritableOutputFailsTheJob)
{
    for (const auto& [file, start] : {std::pair<const wchar_t*, starter>{L"tree.zip", zip::un_zip},
                                      std::pair<const wchar_t*, starter>{L"lzma2.7z", zip::un_7z}}) {
        SCOPED_TRACE(str_util::from_wide(file));
        const fs::path dst = root_ / (std::wstring(file) + L".blocked");
        // A folder with the file's name makes opening the output fail. Only the start of the error
        // is compared, because the system's code follows "wres:".
        fs::create_directories(dst / L"readme.txt");  // a folder where a file must go
        const auto got = run(start, data_ / file, dst);
        const std::string want =
            "open file " + str_util::from_wide((dst / L"readme.txt").wstring()) + " failed! wres:";
        EXPECT_EQ(got.err.substr(0, want.size()), want) << got.err;
    }
}

TEST_F(Archives, FullDiskFailsTheJob)
{
    const fs::path full = data_.parent_path() / L"fulldisk";
    // The fulldisk folder sits beside the data folder and is used only when its "ready" marker
    // exists.
    if (!fs::exists(full / L"ready"))
        GTEST_SKIP() << "no full-disk device in the test data (mknod not allowed)";
    struct row {
        const wchar_t* archive;
        starter start;
        fs::path dst;
        fs::path failing;
    } rows[] = {
        {L"tree.zip", zip::un_zip, full / L"zip_dst", full / L"zip_dst" / L"readme.txt"},
        {L"lzma2.7z", zip::un_7z, full / L"7z_dst", full / L"7z_dst" / L"a" / L"b" / L"big.bin"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(str_util::from_wide(r.archive));
        const auto got = run(r.start, data_ / r.archive, r.dst);
        // 112 is the Windows code ERROR_DISK_FULL. The expected path is normalized to match how
        // the error text names it.
        EXPECT_EQ(got.err, "write file " + str_util::from_wide(r.failing.lexically_normal().wstring()) +
                               " failed! wres:112");
    }
}

TEST_F(Archives, FinalCallbackThatThrowsIsLogged)
{
    // The process id in the name keeps separate test processes from sharing one log.
    const fs::path log_path =
        fs::temp_directory_path() / (L"net_zip_" + std::to_wstring(GetCurrentProcessId()) + L".log");
    log_init(log_path);  // the first call of this process
    bool called = false;
    zip::un_zip((data_ / L"empty.zip").wstring(), dst_.wstring(),
                [&](const std::string&, long, long, bool finished) {
                    if (!finished)
                        return;
                    called = true;
                    // The throw escapes the final callback. The test passes only if the pool
                    // catches it, writes it to the log, and the process carries on.
                    throw std::runtime_error("final boom");
                });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!called && std::chrono::steady_clock::now() < limit) {
        task_pool::tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(called);
    std::ifstream f(log_path, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("task completion threw: final boom"), std::string::npos) << log;
    // The stream is closed first, so the removal is not refused while this process still has the
    // file open.
    f.close();
    std::error_code ec;
    fs::remove(log_path, ec);
}

TEST_F(Archives, StoppingThePoolEndsAnUnpackAtTheNextEntry)
{
    // The first progress report holds the worker until the pool is stopped;
    // the unpack must then end as a failure instead of writing the rest.
    struct outcome {
        std::atomic<bool> started{false};
        std::string err;
        long held_at = 0;
        long last = 0;
        long total = 0;
    };
    // Records where the worker stopped and publishes started, then spins until a stop is requested
    // or 5 s pass, keeping the worker inside its progress callback. held_at is written before the
    // atomic started, so the test thread sees it once it sees started.
    const auto hold = [](outcome& o) {
        o.held_at = o.last;
        o.started = true;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!task_pool::stop_requested() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    outcome z, s;
    const std::wstring zip_src = (data_ / L"tree.zip").wstring();
    const std::wstring sz_src = (data_ / L"lzma.7z").wstring();
    // Both jobs are posted and never ticked here: the test thread only sleeps until both are held.
    // They therefore run on pool threads, and at the same time, since each holds its thread until
    // the stop.
    task_pool::post(nullptr, [&](void*) {
        zip::unzip_to_dir(
            zip_src, (root_ / L"z").wstring(),
            [&](long current, long total) {
                z.last = current;
                z.total = total;
                if (!z.started)
                    hold(z);
            },
            z.err);
    });
    task_pool::post(nullptr, [&](void*) {
        zip::extract_7z(sz_src, (root_ / L"s").wstring(),
                        [&](const std::string& msg, bool finished, long current, long total) {
                            s.total = total;
                            if (finished) {
                                s.err = msg;
                                return;
                            }
                            s.last = current;
                            if (!s.started)
                                hold(s);
                        });
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(z.started && s.started) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(z.started && s.started);
    // Stopping must succeed while both workers are held. Once they see stop_requested they leave
    // their callbacks, and both unpacks must end with the stop error.
    EXPECT_TRUE(task_pool::stop(5000));
    for (const outcome* o : {&z, &s}) {
        EXPECT_EQ(o->err, "unzip stopped: the launcher is closing");
        // last equal to held_at means no progress came after the hold. last below total - 1 means
        // the unpack ended at least two entries short of its total.
        EXPECT_EQ(o->last, o->held_at) << "no entry after the stop";
        EXPECT_LT(o->last, o->total - 1);
    }
}

TEST_F(Archives, StoppingThePoolEndsAnUnpackInsideAnEntry)
{
    // The worker is held after the first block of a large entry until the
    // pool is stopped: the unpack must end there as a failure, the installed
    // file of that name as it was, no file of the entry left behind.
    struct row {
        const wchar_t* file;
        bool is_7z;
    } rows[] = {{L"one_big.zip", false}, {L"one_big.7z", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(str_util::from_wide(r.file));
        task_pool::clear();  // a stopped pool takes no more work
        task_pool::attach();
        const fs::path dst = root_ / (std::wstring(r.file) + L".stop");
        // An installed big.bin must come through the stopped unpack unchanged.
        write_text(dst / L"big.bin", "installed");
        std::atomic<bool> held{false};
        // The kill point named unzip.block gets this callback. It sets held and then keeps the
        // worker inside the large entry until a stop is requested or 10 s pass.
        kill_point::arm("unzip.block", 1, [&](const std::string&) {
            held = true;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!task_pool::stop_requested() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // The starting text shows that err was never written if the worker does not finish.
        std::string err = "(not ended)";
        const std::wstring src = (data_ / r.file).wstring();
        task_pool::post(nullptr, [&](void*) {
            std::string e;
            // Both entry points report through e: extract_7z in its finished call, and
            // unzip_to_dir through its output argument.
            if (r.is_7z)
                zip::extract_7z(src, dst.wstring(), [&](const std::string& msg, bool finished, long, long) {
                    if (finished)
                        e = msg;
                });
            else
                zip::unzip_to_dir(
                    src, dst.wstring(), [](long, long) {}, e);
            err = e;
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!held && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The kill point is disarmed before the asserts, so a failing one cannot return early and
        // leave it armed for later work.
        kill_point::arm("", 0);
        ASSERT_TRUE(held);
        EXPECT_TRUE(task_pool::stop(5000));
        EXPECT_EQ(err, "unzip stopped: the launcher is closing");
        EXPECT_TRUE(file_text(dst / L"big.bin") == "installed") << "the installed file was replaced";
        // big.bin alone must remain: no temporary or partial file of the stopped entry is left.
        EXPECT_EQ(files_under(dst), std::vector<std::wstring>{L"big.bin"});
    }
}

TEST_F(Archives, ThreadWithoutPoolRunsNothing)
{
    bool called = false;
    // A fresh thread is never attached to the pool, so both calls must return without unpacking
    // anything or making any callback.
    std::thread([&] {
        zip::un_zip((data_ / L"tree.zip").wstring(), dst_.wstring(),
                    [&](const std::string&, long, long, bool) { called = true; });
        zip::un_7z((data_ / L"lzma.7z").wstring(), dst_.wstring(),
                   [&](const std::string&, long, long, bool) { called = true; });
    }).join();
    // About 100 ms of ticks on the test thread would run any completion queued for it. None may
    // arrive, and dst_ must never be created.
    for (int i = 0; i < 20; ++i) {
        task_pool::tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(dst_));
}

}  // namespace
