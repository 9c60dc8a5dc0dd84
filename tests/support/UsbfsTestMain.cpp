// Entry point of the framework's test programs that run the emulated usbfs: the testbed is
// made while the process is one thread, then every GoogleTest case runs.
#include "CrashReport.h"
#include "EmulatedUsbfs.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    reportCrashes();
    ::testing::InitGoogleTest(&argc, argv);
    EmulatedUsbfs::prepareProcess();
    return RUN_ALL_TESTS();
}
