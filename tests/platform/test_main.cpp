/*
 * Stores the program's own path before GoogleTest reads its arguments.
 */
#include "child_env.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    childenv::test_program = argc > 0 ? argv[0] : "";
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
