#include <gtest/gtest.h>

#include <windows.h>

int main(int argc, char** argv)
{
    // Tests print UTF-8; keep Wine's console from guessing another code page.
    SetConsoleOutputCP(CP_UTF8);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
