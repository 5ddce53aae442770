#include "tests/unit/net/memory_ceiling.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> ceiling{0};  // 0: no ceiling

}  // namespace

namespace net_test {

memory_ceiling::memory_ceiling(std::size_t bytes)
{
    ceiling.store(bytes);
}

memory_ceiling::~memory_ceiling()
{
    ceiling.store(0);
}

}  // namespace net_test

// The replaceable global allocation functions; the array and nothrow forms of
// the runtime come through these.
void* operator new(std::size_t size)
{
    const std::size_t limit = ceiling.load(std::memory_order_relaxed);
    if (limit != 0 && size > limit)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
