#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <locale>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Tests print UTF-8; keep Wine's console from guessing another code page.
    SetConsoleOutputCP(CP_UTF8);
#else
    // Wide characters classified by Unicode and wide paths converted as
    // UTF-8, as on Windows.
    std::locale::global(std::locale("C.UTF-8"));
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
