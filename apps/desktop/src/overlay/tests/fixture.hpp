// A headless shell with the application's three windows, for the overlay
// tests, and the process-wide click-through state reset around each test.
#pragma once

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "lorva/clock.hpp"
#include "lorva/overlay/click_through.hpp"
#include "lorva/shell/app_context.hpp"
#include "lorva/shell/headless.hpp"

namespace lorva::overlay::testing {

// Removes the windows carrying `label` from a new context, for tests of a missing window. It
// throws on failure because it also runs in a member initialiser, where a gtest assertion cannot
// return.
inline shell::AppContext context_without(std::string_view label = {}) {
    auto made = shell::create_app_context();
    if (!made) throw std::runtime_error(made.error());
    std::erase_if(made->windows, [&](const shell::WindowDescription& w) { return w.label == label; });
    return *made;
}

// Clock and shell are new for each test, but the click-through state is static and would carry
// over, hence the reset on both sides.
class OverlayShell : public ::testing::Test {
protected:
    void SetUp() override {
        regions().clear();
        unlocked().store(false);
        overlay_shown().clear();
    }
    void TearDown() override {
        regions().clear();
        unlocked().store(false);
        overlay_shown().clear();
    }

    // Returns a snapshot: call it again after a change.
    shell::WindowModel model(std::string_view label) {
        auto w = shell.window(label);
        if (!w) throw std::runtime_error(w.error());
        return *w;
    }

    // Shared, because the hit-test thread keeps its own reference.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    shell::HeadlessShell shell{context_without(), std::nullopt};
};

}  // namespace lorva::overlay::testing
