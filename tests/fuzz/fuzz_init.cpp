// Start-up shared by the fuzzers: wide characters classified by Unicode and
// wide paths converted as UTF-8, as on Windows.

#include <locale>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::locale::global(std::locale("C.UTF-8"));
    return 0;
}
