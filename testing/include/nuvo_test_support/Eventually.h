// The one way tests wait for something another thread or process makes happen: look, sleep a
// millisecond or so, look again, until it holds or the limit has passed.
#pragma once

#include <chrono>
#include <thread>

namespace nuvo::test_support {

// Polls `condition` until it holds or `limit` has passed, then looks once more, so a condition
// that comes true just at the limit still counts. Limits are generous: the machine running the
// tests may be loaded, and no test relies on how soon a condition holds.
template <class Condition>
bool Eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds period = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(period);
    }
    return condition();
}

}  // namespace nuvo::test_support
