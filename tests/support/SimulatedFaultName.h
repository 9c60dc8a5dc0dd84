#pragma once
// The name of a simulated device fault, for the names of parameterised tests.

#include <ZVKDevice/ZVKSimulatedLoopDevice.h>

inline const char *ZVKSimulatedFaultName(ZVKSimulatedFault fault)
{
    switch (fault) {
    case ZVKSimulatedFault::Refuse:
        return "Refuse";
    case ZVKSimulatedFault::NoAnswer:
        return "NoAnswer";
    case ZVKSimulatedFault::Timeout:
        return "Timeout";
    case ZVKSimulatedFault::ShortAnswer:
        return "ShortAnswer";
    case ZVKSimulatedFault::CorruptBytes:
        return "CorruptBytes";
    case ZVKSimulatedFault::Unplug:
        return "Unplug";
    }
    return "Unknown";
}
