// Where the overlay windows take clicks: over the rectangles their pages
// report (REGIONS), for a grace time after the pointer leaves one, and
// everywhere while unlocked (UNLOCKED, scroll-back mode). Everywhere else
// clicks pass through to the application below. A background thread polls
// the pointer and switches each visible window; while no overlay is shown it
// sleeps until one is (OVERLAY_SHOWN), so the idle program does not wake.
//
// Threads: REGIONS, UNLOCKED and OVERLAY_SHOWN may be used from any thread.
// The hit-test thread only copies one list at a time out of REGIONS and
// tests points on the copy; its window queries go through the shell and
// wait for the main thread, so it must never be joined on the main thread
// while that thread is needed to answer (its stop is seen within one poll,
// at once while it sleeps, and a query after the loop has ended fails at
// once).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/clock.hpp"
#include "lorva/error.hpp"
#include "lorva/shell/shell.hpp"

namespace lorva::overlay {

// A clickable region in the window's logical pixels, from its top-left corner.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const Rect&) const = default;
    // Left and top edges inside, right and bottom edges outside.
    bool contains(double px, double py) const { return x <= px && px < x + w && y <= py && py < y + h; }
};

// An object with the numbers "x", "y", "w", "h" (other keys ignored) or an
// array of exactly four numbers. Anything else refuses the whole list, with
// the reason.
Result<Rect> rect_from_json(const nlohmann::json& value);
Result<std::vector<Rect>> rects_from_json(const nlohmann::json& value);

// Window label → its regions; each list is replaced whole.
class Regions {
public:
    void set(std::string_view label, std::vector<Rect> rects);
    std::vector<Rect> get(std::string_view label) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Rect>, std::less<>> by_label_;
};

// Wakes the hit-test thread when an overlay window has been shown. Any
// thread; never blocks the caller.
class ShowSignal {
public:
    // A window has been shown: called after the show has taken effect, so
    // that the woken thread sees the window visible.
    void notify();
    // Blocks until notify() has been called since the last wait returned, or
    // until `stop` is requested; false on stop.
    bool wait(std::stop_token stop);
    // Waits (in real time, up to `limit`) until some thread blocks in wait()
    // with nothing notified; lets tests see the hit-test thread fall asleep.
    bool wait_until_waiting(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Forgets a notify() that no wait has taken yet.
    void clear();

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool shown_ = false;
    std::size_t waiting_ = 0;
};

// The process's regions (REGIONS), unlocked flag (UNLOCKED) and the signal
// that an overlay was shown (OVERLAY_SHOWN).
Regions& regions();
std::atomic<bool>& unlocked();
ShowSignal& overlay_shown();

void set_regions(std::string_view label, std::vector<Rect> rects);

// Unlocked mode on or off: stored at once; both windows are made resizable
// (a failure ends it with the shell's error); when on, the visible ones get
// the keyboard focus; then "overlay_interactive" {"interactive": on} is
// emitted. The hit-test thread switches pass-through within one poll.
Status set_interactive(shell::Shell& shell, bool on);

inline constexpr std::chrono::milliseconds kPollPeriod{33};
inline constexpr std::chrono::milliseconds kGrace{350};
inline constexpr std::string_view kHitTestThread = "lorva-overlay-hit";

// One window's state as the hit test last set it.
struct HitState {
    bool interactive = false;  // takes clicks
    std::chrono::steady_clock::time_point last_inside;
};

// The poll of the hit-test thread, one step at a time.
class HitTest {
public:
    HitTest(shell::Shell& shell, std::shared_ptr<Clock> clock) : shell_(shell), clock_(std::move(clock)) {}

    // One poll: for each visible overlay window, whether it takes clicks
    // (pointer over a region, unlocked, or inside less than kGrace ago);
    // pass-through is switched only when that changes, and a failed switch
    // is recorded as done. A window first seen visible takes clicks for
    // kGrace. Whether any overlay window is visible.
    bool step();

    // What the last steps decided, by label.
    const std::map<std::string, HitState, std::less<>>& states() const { return states_; }

private:
    shell::Shell& shell_;
    std::shared_ptr<Clock> clock_;
    std::map<std::string, HitState, std::less<>> states_;
};

// Starts "lorva-overlay-hit": every kPollPeriod on `clock`, one step, until
// the handle is stopped or destroyed; after a step that finds no overlay
// visible it waits on overlay_shown() instead, asking the shell nothing
// until a window is shown. An empty handle when the thread cannot start.
std::jthread spawn_hit_test(shell::Shell& shell, std::shared_ptr<Clock> clock);

}  // namespace lorva::overlay
