/*
 * Runs the check when a status read brings a version text other than the last one checked;
 * connecting and disconnecting both forget that text.
 */
#include "ConnectionCheck.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>

void ConnectionCheck::connected(bool factoryBlank)
{
    connected_ = true;
    checkedFor_.reset();
    if (factoryBlank && check_)
        check_();
}

void ConnectionCheck::statusRead(const ZVKFirmwareVersion *version)
{
    if (!connected_ || !version)
        return;
    const std::string text = version->description();
    // An empty checkedFor_ equals no text, so the first version after connecting is checked.
    if (checkedFor_ == text)
        return;
    checkedFor_ = text;
    if (check_)
        check_();
}

void ConnectionCheck::disconnected()
{
    connected_ = false;
    checkedFor_.reset();
}
