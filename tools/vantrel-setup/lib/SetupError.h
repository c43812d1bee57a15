#pragma once
// A failure of the set-up: one line naming what and where, and what to do.

#include <stdexcept>

class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
