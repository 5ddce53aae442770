#pragma once
// Coroutine vocabulary of the launcher's long flows: co::async is the return
// type of a fire-and-forget coroutine; co::awaiter<T> makes an operation that
// reports through a callback awaitable.

#include "foundation/log.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace co {

// Starts at once, is awaited by nobody, frees its frame at the end; an escaping
// exception ends it with a log line and goes no further.
struct async {
    struct promise_type {
        async get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { log_caught("coroutine"); }
    };
};

// co_await co::awaiter<T>(start): start receives the result callback and must
// call it once, later or before it returns. A callback that comes before start
// returns does not resume the coroutine there (start is still running on the
// coroutine's frame): the coroutine goes on once start has returned.
template <typename T>
class awaiter {
public:
    using result_fn = std::function<void(const T&)>;
    using start_fn = std::function<void(result_fn)>;

    awaiter(start_fn start) : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        auto s = std::make_shared<state>();
        s->handle = handle;
        s->result = &result_;
        s->starting = true;
        try {
            start_([s](const T& value) {
                if (s->fired)
                    return;  // called more than once: only the first counts
                s->fired = true;
                *s->result = value;
                if (!s->starting)
                    s->handle.resume();
            });
        } catch (...) {
            s->fired = true;  // the frame goes away with the exception; a late call must not touch it
            throw;
        }
        s->starting = false;
        return !s->fired;  // already done: carry on without suspending
    }

    T await_resume() { return std::move(result_); }

private:
    struct state {
        std::coroutine_handle<> handle;
        T* result = nullptr;
        bool starting = false;
        bool fired = false;
    };

    T result_{};
    start_fn start_;
};

}  // namespace co
