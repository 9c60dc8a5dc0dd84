#pragma once
// One process-wide service that the host may replace (the main loop, the clock, the
// platform backend), with a default made on first use when the host installed none.
// Hosts install before ZVKDevice::initialize and tests between cases, when nothing holds a
// reference from current(): replacing a service drops the one it replaces.

#include <memory>
#include <mutex>

template <typename Service>
class ZVKInstalled {
public:
    using Factory = std::shared_ptr<Service> (*)();

    explicit ZVKInstalled(Factory makeDefault) : makeDefault_(makeDefault) {}

    void install(std::shared_ptr<Service> service)
    {
        std::lock_guard guard(mutex_);
        service_ = std::move(service);
    }

    Service &current()
    {
        std::lock_guard guard(mutex_);
        if (!service_)
            service_ = makeDefault_();
        return *service_;
    }

private:
    Factory makeDefault_;
    std::mutex mutex_;
    std::shared_ptr<Service> service_;
};
