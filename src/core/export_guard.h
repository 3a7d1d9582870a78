// Nothing raised inside the library reaches the host: every export runs its
// body through Guarded, which turns an escaping exception into the export's
// failure value. What a failure records is the body's own business.
#pragma once

#include <utility>

namespace tessorin::core {

template <class Result, class Body>
Result Guarded(Result failure, Body &&body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

template <class Body>
void Guarded(Body &&body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace tessorin::core
