#pragma once
// While a memory_ceiling lives, the test executable's operator new refuses
// every single allocation larger than the ceiling with std::bad_alloc: a cheap
// stand-in for a 32-bit process whose address space has run out.

#include <cstddef>

namespace net_test {

class memory_ceiling {
public:
    explicit memory_ceiling(std::size_t bytes);
    ~memory_ceiling();
    memory_ceiling(const memory_ceiling&) = delete;
    memory_ceiling& operator=(const memory_ceiling&) = delete;
};

}  // namespace net_test
