#include "foundation/task_pool.h"

#include <gtest/gtest.h>

TEST(TaskPool, placeholder) { SUCCEED(); }
