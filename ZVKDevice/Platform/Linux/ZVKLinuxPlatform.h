#pragma once
// The Linux backend with time-outs of the caller's choosing, for tests that make devices
// go silent on purpose; ZVKMakeLinuxPlatform() uses the defaults.

#include "Platform/Linux/ZVKLinuxUSBRules.h"

#include <ZVKDevice/ZVKPlatform.h>

#include <memory>

std::shared_ptr<ZVKPlatform> ZVKMakeLinuxPlatform(const ZVKLinuxTimeouts &timeouts);
