#pragma once
// Work handed to the main loop for an object that may be gone when the loop gets to it:
// worker threads report back this way, and delayed steps of a flow wait this way. The
// work runs with the object only while it lives; otherwise the optional gone step runs,
// for what must not be left behind (a temporary file nobody else knows of).

#include <ZVKDevice/ZVKDispatch.h>

#include <memory>
#include <utility>

namespace PostBack {

struct NothingWhenGone {
    void operator()() const {}
};

template <typename Owner, typename Work, typename Gone = NothingWhenGone>
ZVKTask whileAlive(std::weak_ptr<Owner> owner, Work work, Gone gone = {})
{
    return [owner = std::move(owner), work = std::move(work), gone = std::move(gone)]() mutable {
        if (const std::shared_ptr<Owner> alive = owner.lock())
            work(*alive);
        else
            gone();
    };
}

} // namespace PostBack

// Runs work(owner) on the main loop after every task posted before it, if owner lives then.
template <typename Owner, typename Work, typename Gone = PostBack::NothingWhenGone>
void postWhileAlive(std::weak_ptr<Owner> owner, Work work, Gone gone = {})
{
    ZVKCurrentMainLoop().post(PostBack::whileAlive(std::move(owner), std::move(work), std::move(gone)));
}

// The same once the delay in seconds has passed.
template <typename Owner, typename Work, typename Gone = PostBack::NothingWhenGone>
void postWhileAliveAfter(double seconds, std::weak_ptr<Owner> owner, Work work, Gone gone = {})
{
    ZVKCurrentMainLoop().postAfter(seconds, PostBack::whileAlive(std::move(owner), std::move(work), std::move(gone)));
}
