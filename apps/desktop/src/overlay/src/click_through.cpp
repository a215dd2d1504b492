/*
 * Parses rectangles out of JSON and keeps the process-wide state that window code and the hit-test
 * thread share: regions by window label, the unlocked flag and the show signal. Parsing returns
 * its result without touching the stored regions, so a refused list leaves the previous ones in
 * force. Regions and signal each lock their own mutex, while the flag is atomic. set_interactive
 * flips the flag first, and the hit test picks it up at its next step.
 */
#include "lorva/overlay/click_through.hpp"

#include <array>

#include "lorva/overlay/layout.hpp"

namespace lorva::overlay {
namespace {

using nlohmann::json;

// Type name followed by the value as JSON: the string 2 reads `string "2"`, the number 7 reads
// `number 7`.
std::string found(const json& value) {
    if (value.is_string()) return "string " + value.dump();
    return std::string(value.type_name()) + " " + value.dump();
}

Result<double> number(const json& value) {
    if (!value.is_number()) return fail("invalid type: " + found(value) + ", expected a number");
    return value.get<double>();
}

}  // namespace

// Both forms fill v in the order x, y, w, h. Extra object keys are ignored, and negative sizes
// pass through unchanged.
Result<Rect> rect_from_json(const json& value) {
    std::array<double, 4> v{};
    if (value.is_array()) {
        if (value.size() != 4)
            return fail("invalid length " + std::to_string(value.size()) + ", expected an array of 4 numbers");
        for (std::size_t i = 0; i < 4; ++i) {
            auto n = number(value[i]);
            if (!n) return fail(n.error());
            v[i] = *n;
        }
    } else if (value.is_object()) {
        static constexpr std::array<const char*, 4> kKeys{"x", "y", "w", "h"};
        for (std::size_t i = 0; i < 4; ++i) {
            auto it = value.find(kKeys[i]);
            if (it == value.end()) return fail(std::string("missing field `") + kKeys[i] + "`");
            auto n = number(*it);
            if (!n) return fail(n.error());
            v[i] = *n;
        }
    } else {
        return fail("invalid type: " + found(value) + ", expected a rectangle");
    }
    return Rect{v[0], v[1], v[2], v[3]};
}

// The first bad element discards those already parsed; an empty array is a valid, empty list.
Result<std::vector<Rect>> rects_from_json(const json& value) {
    if (!value.is_array()) return fail("invalid type: " + found(value) + ", expected a list of rectangles");
    std::vector<Rect> rects;
    rects.reserve(value.size());
    for (const auto& item : value) {
        auto rect = rect_from_json(item);
        if (!rect) return fail(rect.error());
        rects.push_back(*rect);
    }
    return rects;
}

void Regions::set(std::string_view label, std::vector<Rect> rects) {
    std::lock_guard lock(mutex_);
    by_label_.insert_or_assign(std::string(label), std::move(rects));
}

// Returns a copy, so the caller can walk the rectangles after the lock is released while another
// thread replaces them.
std::vector<Rect> Regions::get(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = by_label_.find(label);
    return it == by_label_.end() ? std::vector<Rect>{} : it->second;
}

void Regions::clear() {
    std::lock_guard lock(mutex_);
    by_label_.clear();
}

Regions& regions() {
    static Regions all;
    return all;
}

std::atomic<bool>& unlocked() {
    static std::atomic<bool> flag{false};
    return flag;
}

ShowSignal& overlay_shown() {
    static ShowSignal signal;
    return signal;
}

void ShowSignal::notify() {
    {
        // Set under the lock: otherwise a waiter that has just found shown_ false could miss the
        // notification and sleep on.
        std::lock_guard lock(mutex_);
        shown_ = true;
    }
    changed_.notify_all();
}

bool ShowSignal::wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Wakes wait_until_waiting, which sleeps on the same condition variable and needs to see the
    // new count.
    changed_.notify_all();
    const bool shown = changed_.wait(lock, stop, [&] { return shown_; });
    --waiting_;
    // One wait consumes the show, so several shows before it cause a single wake. On a stop
    // without a show the result is false.
    if (shown) shown_ = false;
    return shown;
}

void ShowSignal::clear() {
    std::lock_guard lock(mutex_);
    shown_ = false;
}

bool ShowSignal::wait_until_waiting(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // A waiter already notified but not yet awake still counts in waiting_; testing shown_ too
    // keeps it from passing as asleep.
    return changed_.wait_for(lock, limit, [&] { return waiting_ > 0 && !shown_; });
}

void set_regions(std::string_view label, std::vector<Rect> rects) { regions().set(label, std::move(rects)); }

Status set_interactive(shell::Shell& shell, bool on) {
    unlocked().exchange(on);
    for (auto label : {kOverlay, kPrompter}) {
        if (!shell.has_window(label)) continue;
        if (auto made = shell.set_resizable(label, true); !made) return made;
        if (on) {
            // A hidden window, or one whose visibility cannot be read, is not given the focus.
            auto visible = shell.is_visible(label);
            if (visible && *visible) (void)shell.focus_window(label);
        }
    }
    (void)shell.emit_all("overlay_interactive", {{"interactive", on}});
    return {};
}

}  // namespace lorva::overlay
