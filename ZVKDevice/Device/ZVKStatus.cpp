/*
 * Compares statuses by value: versions match when both are absent or their contents are equal.
 */
#include <ZVKDevice/ZVKStatus.h>

#include <ZVKDevice/ZVKFirmwareVersion.h>

bool operator==(const ZVKStatus &a, const ZVKStatus &b)
{
    const bool sameVersion = (!a.version && !b.version) || (a.version && b.version && *a.version == *b.version);
    return a.remaining == b.remaining && sameVersion && a.loops == b.loops;
}
