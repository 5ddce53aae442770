#pragma once
// Joins the reports of several parallel requests into one completion: the
// first error, or success once every request has reported.

#include <functional>

class completion_gate {
public:
    using done_fn = std::function<void(const char* error)>;

    completion_gate(int parts, done_fn done);

    // One request's outcome; a null error is a success. The gate is marked fired
    // before done runs, so a report arriving from inside done (a modal loop that
    // ticks again) is counted but never calls done a second time.
    void part_done(const char* error);

    bool fired() const { return fired_; }
    int pending() const { return pending_; }

private:
    int pending_;
    bool fired_ = false;
    done_fn done_;
};
