/*
 * Constructs ring a, then ring b, both of the same size and named from one key.
 */
#include "connectors/share_mem_pipe_ab.h"

namespace pipe {

share_mem_pipe_ab::share_mem_pipe_ab(const std::string& key, std::uint32_t size, std::string suffix_a,
                                     std::string suffix_b)
    : a(key + "-" + suffix_a, size), b(key + "-" + suffix_b, size)
{
}

}  // namespace pipe
