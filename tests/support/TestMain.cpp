// Entry point of the framework's test programs that need nothing before their tests.
#include "CrashReport.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    reportCrashes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
