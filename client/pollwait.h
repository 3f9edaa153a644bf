// The client's waits on the port file: spin first (a transfer's answer comes within
// microseconds), then yield, then nap, so that a long wait (the server's 100 ms request poll)
// costs little. Every wait ends at its time-out.
#pragma once

#include <chrono>
#include <sched.h>
#include <thread>

namespace client {

// Poll until ready() holds; false after timeoutms.
template <typename condition> bool pollwithin(int timeoutms, condition ready)
{
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    auto limit = start + std::chrono::milliseconds(timeoutms);
    for (unsigned polls = 0;; ++polls) {
        if (ready())
            return true;
        if (polls % 64 != 63)
            continue;
        auto now = clock::now();
        if (now >= limit)
            return false;
        if (now - start > std::chrono::milliseconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        else if (now - start > std::chrono::microseconds(50))
            sched_yield();
    }
}

} // namespace client
