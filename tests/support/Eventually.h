#pragma once
// Waits for a condition, not for a time: true as soon as it holds, false after 5 s. For what
// another process does (a guard releasing a line), which no clock of ours can step.

#include <chrono>
#include <thread>

template <class Condition> bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
