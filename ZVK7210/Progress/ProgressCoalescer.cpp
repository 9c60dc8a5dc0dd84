#include "ProgressCoalescer.h"

#include <ZVKDevice/ZVKDispatch.h>

std::shared_ptr<ProgressCoalescer> ProgressCoalescer::create(Display display)
{
    return std::shared_ptr<ProgressCoalescer>(new ProgressCoalescer(std::move(display)));
}

void ProgressCoalescer::report(double fraction)
{
    latest_.store(fraction);
    if (!pending_.exchange(true))
        ZVKCurrentMainLoop().post([self = shared_from_this()] { self->show(); });
}

// The flag drops before the value is read: a report that comes in meanwhile either is
// read here or posts a showing of its own.
void ProgressCoalescer::show()
{
    pending_.store(false);
    if (display_)
        display_(latest_.load());
}
