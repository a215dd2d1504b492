/*
 * Runs the queues, threads and models behind the headless shell. Work that belongs to the main
 * thread is queued on one loop, which takes one job at a time, so the window models need no lock;
 * run state, events, trays and shortcuts are shared between threads under mutex_. User callbacks
 * are copied under that lock and called after it is released, because they may call back into the
 * shell. A run begins when start() queues Ready and the set-up, and ends when the first outcome is
 * stored, which wakes wait_exit(). Operations that support injected failures consume them before
 * they change a model.
 */
#include "lorva/shell/headless.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <stop_token>
#include <system_error>

#include "lorva/log.hpp"
#include "lorva/private_dirs.hpp"
#include "lorva/shell/job_queue.hpp"
#include "lorva/thread.hpp"

namespace lorva::shell {
namespace {

constexpr std::string_view kTarget = "shell::headless";
constexpr std::size_t kTaskWorkers = 4;

std::string no_window(std::string_view label) { return "no window " + std::string(label); }

// Strips leading modifiers one by one, then wants a key with no brackets, spaces or tabs.
// "<Ctrl><Shift>k" shrinks to "k" and passes; "<Ctrl>" leaves nothing and "k<Alt>" leaves
// brackets, so both are refused. The match is case-sensitive, and whether the key itself exists is
// not checked.
bool valid_accelerator(std::string_view accel) {
    static constexpr std::string_view kModifiers[] = {"<Alt>",   "<Super>", "<Control>", "<Ctrl>",
                                                      "<Primary>", "<Shift>", "<Meta>",    "<Hyper>"};
    while (accel.starts_with('<')) {
        auto end = accel.find('>');
        if (end == std::string_view::npos) return false;
        auto modifier = accel.substr(0, end + 1);
        if (std::find(std::begin(kModifiers), std::end(kModifiers), modifier) == std::end(kModifiers)) return false;
        accel.remove_prefix(end + 1);
    }
    return !accel.empty() && accel.find_first_of("<> \t") == std::string_view::npos;
}

// Rounds up to whole pixels, so a fraction never shrinks the result: 333 at scale 1.5 is 499.5 and
// becomes 500.
uint32_t scaled(uint32_t logical, double scale) {
    return static_cast<uint32_t>(std::ceil(static_cast<double>(logical) * scale));
}

// The left and top edges belong to the monitor, the right and bottom ones do not. With a 1920 wide
// monitor at 0 and another beside it, x = 1919.5 is on the first and x = 1920 on the second, so a
// point on the seam matches one of them.
bool contains(const Monitor& m, double x, double y) {
    return x >= m.position.x && x < static_cast<double>(m.position.x) + m.size.width && y >= m.position.y &&
           y < static_cast<double>(m.position.y) + m.size.height;
}

// Shared area in pixels, worked out in 64 bits so that position plus size cannot wrap. A 400 × 300
// window at (1800, 100) on a 1920 × 1080 monitor at the origin spans 1800 to 1920 and 100 to 400,
// which gives 120 × 300 = 36000.
int64_t overlap(const Monitor& m, Position p, Size s) {
    int64_t left = std::max<int64_t>(m.position.x, p.x);
    int64_t right = std::min<int64_t>(int64_t{m.position.x} + m.size.width, int64_t{p.x} + s.width);
    int64_t top = std::max<int64_t>(m.position.y, p.y);
    int64_t bottom = std::min<int64_t>(int64_t{m.position.y} + m.size.height, int64_t{p.y} + s.height);
    // Each side is clamped before the product: a window apart from the monitor both ways has two
    // negative spans, which would multiply to a positive area.
    return std::max<int64_t>(0, right - left) * std::max<int64_t>(0, bottom - top);
}

// Searches the trays in order of their ids and returns the first match; separators never match,
// whatever their id. The pointer leads into `trays`, so the caller must hold mutex_ for as long as
// it uses it.
MenuEntry* find_entry(std::map<std::string, TrayModel, std::less<>>& trays, std::string_view id) {
    for (auto& [tray_id, tray] : trays)
        for (auto& entry : tray.description.menu)
            if (entry.kind != MenuKind::Separator && entry.id == id) return &entry;
    return nullptr;
}

}  // namespace

// The queue is declared before the thread because members are destroyed in reverse: the thread is
// joined while the queue it pops from still exists. Pool keeps the same order.
struct HeadlessShell::Loop {
    JobQueue queue;
    std::jthread thread;
};

// Three separate queues, so control and launch jobs still run when all four task workers are
// blocked. Control and launch have one worker each, so jobs within either queue never overlap.
struct HeadlessShell::Pool {
    JobQueue queue;
    std::vector<std::jthread> workers;
    JobQueue control_queue;
    std::jthread control;
    JobQueue launch_queue;
    std::jthread launch;
};

HeadlessShell::HeadlessShell(const AppContext& context, std::optional<std::filesystem::path> app_data_dir,
                             SystemServices system)
    : loop_(std::make_unique<Loop>()),
      pool_(std::make_unique<Pool>()),
      app_data_dir_(std::move(app_data_dir)),
      system_(std::move(system)) {
    // Must come before the windows, which take their scale from this monitor.
    monitors_.push_back(Monitor{{0, 0}, {1920, 1080}, 1.0});
    for (const auto& description : context.windows) {
        WindowModel w;
        w.description = description;
        w.visible = description.visible;
        w.focused = description.focus;
        w.scale = monitors_[primary_].scale;
        // Descriptions give logical sizes, models hold physical pixels, hence the scaling.
        w.size = Size{scaled(description.width, w.scale), scaled(description.height, w.scale)};
        w.always_on_top = description.always_on_top;
        w.visible_on_all_workspaces = description.visible_on_all_workspaces;
        w.resizable = description.resizable;
        // The labels are kept apart from the models so that has_window() can answer on any thread
        // without going through the main one.
        labels_.push_back(description.label);
        windows_.push_back(std::move(w));
    }
    // The models above are handed to the main thread by its start.
    loop_->thread = spawn_named("lorva-main", [loop = loop_.get()](std::stop_token stop) {
        while (auto job = loop->queue.pop(stop)) run_guarded(*job, kTarget, "lorva-main");
    });
    // The loop already runs, but its queue is still empty, so no job can ask on_main_thread()
    // before this is set.
    main_id_ = loop_->thread.get_id();
    for (std::size_t i = 0; i < kTaskWorkers; ++i) pool_->workers.push_back(serve_jobs(pool_->queue, kTarget, "lorva-task"));
    pool_->control = serve_jobs(pool_->control_queue, kTarget, "lorva-control");
    pool_->launch = serve_jobs(pool_->launch_queue, kTarget, "lorva-launch");
}

HeadlessShell::~HeadlessShell() {
    // Tasks may wait on the main thread, never the other way round: the pool
    // goes first.
    for (auto& w : pool_->workers) w.request_stop();
    // Stop is requested from every worker before any is joined, so they wind down side by side
    // rather than one after another.
    pool_->control.request_stop();
    pool_->launch.request_stop();
    // Destroying a jthread joins it. The main loop is still serving here, so a task waiting in
    // run_on_main() gets its answer and can finish.
    pool_->workers.clear();
    pool_->control = {};
    pool_->launch = {};
    loop_->thread.request_stop();
    // Assigning an empty jthread joins the old one, so no main-thread job can touch the members
    // once their destruction begins.
    loop_->thread = {};
}

// --- threads ------------------------------------------------------------------

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

// A call made on the main thread is queued too: the job runs after the current one has returned,
// never inside it.
void HeadlessShell::post_main(std::function<void()> fn) { loop_->queue.push(std::move(fn)); }

// Runs `fn` and returns when it has finished, passing its exception on to the caller. On the main
// thread it must run inline: waiting there would block the loop that has to reach the job.
void HeadlessShell::run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference works because this frame stays blocked on the future until the job
    // has settled the promise.
    post_main([&] {
        try {
            fn();
            done.set_value();
        } catch (...) {
            // Without this the promise would stay unset after an exception and the caller would
            // wait for ever.
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void HeadlessShell::spawn_task(std::function<void()> fn) { pool_->queue.push(std::move(fn)); }

void HeadlessShell::spawn_control(std::function<void()> fn) { pool_->control_queue.push(std::move(fn)); }

void HeadlessShell::spawn_launch(std::function<void()> fn) { pool_->launch_queue.push(std::move(fn)); }

Status HeadlessShell::run_blocking(std::function<void()> fn) {
    if (auto failure = take_failure("run_blocking")) return fail(*failure);
    // Waiting here would stall the loop, and `fn` would deadlock as soon as it needed the main
    // thread itself.
    if (on_main_thread()) return fail("run_blocking must not be called on the main thread");
    return run_on_blocking_thread(fn);
}

// --- loop -------------------------------------------------------------------------

void HeadlessShell::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

Status HeadlessShell::start(std::function<Status()> setup, std::function<void(RunEvent)> on_event) {
    {
        std::lock_guard lock(mutex_);
        if (started_) return fail("the shell runs already");
        // Set under the same lock as the check, so of two racing callers one wins. It is never
        // reset, so a shell runs once, even after its run has ended.
        started_ = true;
        on_event_ = std::move(on_event);
    }
    post_main([this, setup = std::move(setup)] {
        std::function<void(RunEvent)> on_event;
        {
            std::lock_guard lock(mutex_);
            on_event = on_event_;
        }
        // Ready and the set-up share one job, so nothing posted meanwhile can run between them.
        if (on_event) on_event(RunEvent::Ready);
        Status ready = setup ? setup() : Status{};
        // Goes straight to finish() rather than through end_run(), which would send Exit. A
        // successful or absent set-up stores nothing, and the run stays open until exit() or
        // restart().
        if (!ready) finish(fail(ready.error()), false);
    });
    return {};
}

// Has no timeout. The outcome is copied and kept, so several callers can wait, and a late call
// returns at once. Do not wait on the main thread for a run still open: the outcome is stored by a
// job of that thread.
Result<int> HeadlessShell::wait_exit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return outcome_.has_value(); });
    return *outcome_;
}

Result<int> HeadlessShell::run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) {
    if (auto started = start(std::move(setup), std::move(on_event)); !started) return fail(started.error());
    return wait_exit();
}

void HeadlessShell::finish(Result<int> outcome, bool restart) {
    {
        std::lock_guard lock(mutex_);
        // The first outcome wins. If the set-up calls exit(3) and then fails, its error is stored
        // first and the queued 3 is dropped. The restart flag is written with the outcome, so the
        // two match.
        if (outcome_) return;
        outcome_ = std::move(outcome);
        restart_ = restart;
    }
    changed_.notify_all();
}

// Only queues the end, so exit() and restart() return before the Exit callback has run.
void HeadlessShell::end_run(int code, bool restart) {
    post_main([this, code, restart] {
        std::function<void(RunEvent)> on_event;
        {
            std::lock_guard lock(mutex_);
            // Exit is delivered once: after exit(1) and exit(2) the callback runs for the first
            // and the code is 1.
            if (exiting_) return;
            exiting_ = true;
            on_event = on_event_;
        }
        if (on_event) on_event(RunEvent::Exit);
        // Stored after the callback, so wait_exit() cannot return from an exit while the Exit
        // handler is still working.
        finish(code, restart);
    });
}

void HeadlessShell::exit(int code) { end_run(code, false); }

void HeadlessShell::restart() { end_run(0, true); }

// Stays false after restart() until the queued end of the run has been handled.
bool HeadlessShell::restart_requested() const {
    std::lock_guard lock(mutex_);
    return outcome_.has_value() && restart_;
}

// The empty job waits its turn behind those already queued. Call it from another thread: on the
// main thread it runs inline and waits for nothing.
void HeadlessShell::flush() {
    run_on_main([] {});
}

std::future<Result<nlohmann::ordered_json>> HeadlessShell::invoke(std::string command, nlohmann::json args,
                                                                  std::string window) {
    // Shared with the reply function, which a handler may keep and call from another thread long
    // after this job has ended.
    auto promise = std::make_shared<std::promise<Result<nlohmann::ordered_json>>>();
    auto replied = std::make_shared<std::atomic<bool>>(false);
    auto future = promise->get_future();
    post_main([this, command = std::move(command), args = std::move(args), window = std::move(window), promise,
               replied]() mutable {
        // `command` is copied, not moved, because the "not found" reply below still needs it.
        Invocation invocation{command, std::move(args), std::move(window),
                              [promise, replied](Result<nlohmann::ordered_json> reply) {
                                  // A second set_value() would throw; the atomic exchange lets one
                                  // reply through even when two threads answer at once.
                                  if (!replied->exchange(true)) promise->set_value(std::move(reply));
                              }};
        CommandHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        bool known = false;
        try {
            known = handler && handler(invocation);
        } catch (const std::exception& e) {
            invocation.reply(fail(e.what()));
            return;
        }
        // An absent handler ends here as well, since `known` stays false. A handler that returns
        // true has taken on the reply, and the future stays pending until it comes.
        if (!known) invocation.reply(fail(unknown_command(command)));
    });
    return future;
}

// --- events -----------------------------------------------------------------------

Status HeadlessShell::log_event(std::string_view op, std::string window, std::string_view event,
                                const nlohmann::ordered_json& payload) {
    if (auto failure = take_failure(op)) return fail(*failure);
    // The payload is copied now and logged later, so success means queued, not yet visible in
    // events(). Use flush() or wait_events() before reading the log.
    post_main([this, entry = LoggedEvent{std::move(window), std::string(event), payload}]() mutable {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(entry));
        }
        changed_.notify_all();
    });
    return {};
}

Status HeadlessShell::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
    return log_event("emit_all", "*", event, payload);
}

Status HeadlessShell::emit_to(std::string_view window, std::string_view event, const nlohmann::ordered_json& payload) {
    // Checked before log_event(), so an unknown window leaves a pending "emit_to" failure in place
    // for the next call.
    if (!has_window(window)) return fail(no_window(window));
    return log_event("emit_to", std::string(window), event, payload);
}

std::vector<LoggedEvent> HeadlessShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<LoggedEvent> HeadlessShell::events_named(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<LoggedEvent> out;
    for (const auto& e : events_)
        if (e.event == event) out.push_back(e);
    return out;
}

std::vector<LoggedEvent> HeadlessShell::wait_events(std::string_view event, std::size_t count,
                                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    auto named = [&] {
        return static_cast<std::size_t>(
            std::count_if(events_.begin(), events_.end(), [&](const LoggedEvent& e) { return e.event == event; }));
    };
    // A timeout is not reported: the result is just shorter than `count`, so callers must check
    // its size. It can also be longer, as all matches logged so far are returned. Events are
    // logged by the main thread, so waiting there can only time out.
    changed_.wait_for(lock, timeout, [&] { return named() >= count; });
    std::vector<LoggedEvent> out;
    for (const auto& e : events_)
        if (e.event == event) out.push_back(e);
    return out;
}

// Events still queued on the main thread are logged after this; flush() first to leave them out.
void HeadlessShell::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

// --- windows ----------------------------------------------------------------------

template <class T>
Result<T> HeadlessShell::with_window(std::string_view op, std::string_view label,
                                     std::function<Result<T>(WindowModel&)> fn) {
    // Taken on the calling thread before anything is queued, so an injected exception reaches the
    // caller directly and the model stays untouched.
    if (auto failure = take_failure(op)) return fail(*failure);
    std::optional<Result<T>> result;
    run_on_main([&] {
        auto it = std::find_if(windows_.begin(), windows_.end(),
                               [&](const WindowModel& w) { return w.description.label == label; });
        if (it == windows_.end()) result = fail(no_window(label));
        else result = fn(*it);
    });
    // Always filled here: run_on_main() returns after one of the two branches has run, or else
    // throws.
    return std::move(*result);
}

bool HeadlessShell::has_window(std::string_view label) {
    // Needs no lock, as labels_ does not change after construction.
    return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

Status HeadlessShell::show_window(std::string_view label) {
    return with_window<void>("show_window", label, [](WindowModel& w) -> Status {
        w.visible = true;
        return {};
    });
}

Status HeadlessShell::hide_window(std::string_view label) {
    return with_window<void>("hide_window", label, [](WindowModel& w) -> Status {
        w.visible = false;
        // A hidden window cannot keep the focus, and show_window() does not give it back; that
        // takes focus_window().
        w.focused = false;
        return {};
    });
}

Status HeadlessShell::focus_window(std::string_view label) {
    return with_window<void>("focus_window", label, [this](WindowModel& w) -> Status {
        // Clearing every window first leaves exactly one focused. Visibility is not touched, so a
        // hidden window can be given the focus.
        for (auto& other : windows_) other.focused = false;
        w.focused = true;
        return {};
    });
}

Result<bool> HeadlessShell::is_visible(std::string_view label) {
    return with_window<bool>("is_visible", label, [](WindowModel& w) -> Result<bool> { return w.visible; });
}

Status HeadlessShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
    return with_window<void>("set_ignore_cursor_events", label, [ignore](WindowModel& w) -> Status {
        w.ignore_cursor_events = ignore;
        return {};
    });
}

Status HeadlessShell::set_always_on_top(std::string_view label, bool on) {
    return with_window<void>("set_always_on_top", label, [on](WindowModel& w) -> Status {
        w.always_on_top = on;
        return {};
    });
}

Status HeadlessShell::set_visible_on_all_workspaces(std::string_view label, bool on) {
    return with_window<void>("set_visible_on_all_workspaces", label, [on](WindowModel& w) -> Status {
        w.visible_on_all_workspaces = on;
        return {};
    });
}

Status HeadlessShell::set_content_protection(std::string_view label, bool on) {
    return with_window<void>("set_content_protection", label, [on](WindowModel&) -> Status {
        // Turning protection on is always an error here, while turning it off succeeds, as it is
        // never on.
        if (on) return fail("stealth: not supported on this desktop");
        return {};
    });
}

Status HeadlessShell::set_resizable(std::string_view label, bool on) {
    return with_window<void>("set_resizable", label, [on](WindowModel& w) -> Status {
        w.resizable = on;
        return {};
    });
}

Result<Position> HeadlessShell::outer_position(std::string_view label) {
    return with_window<Position>("outer_position", label, [](WindowModel& w) -> Result<Position> { return w.position; });
}

Result<Size> HeadlessShell::outer_size(std::string_view label) {
    return with_window<Size>("outer_size", label, [](WindowModel& w) -> Result<Size> { return w.size; });
}

Result<double> HeadlessShell::scale_factor(std::string_view label) {
    return with_window<double>("scale_factor", label, [](WindowModel& w) -> Result<double> { return w.scale; });
}

Status HeadlessShell::set_position(std::string_view label, Position position) {
    return with_window<void>("set_position", label, [position](WindowModel& w) -> Status {
        w.position = position;
        return {};
    });
}

Status HeadlessShell::set_size(std::string_view label, Size size) {
    // The window manager keeps a window within its minimum and maximum.
    return with_window<void>("set_size", label, [size](WindowModel& w) -> Status {
        // The request is physical but the limits are logical, so they are scaled first: a minimum
        // of 400 at scale 1.5 is 600, and a request for 500 becomes 600.
        uint32_t width = std::max(size.width, scaled(w.description.min_width, w.scale));
        uint32_t height = std::max(size.height, scaled(w.description.min_height, w.scale));
        // Applied after the minimum, so the maximum wins should the two conflict. An absent
        // maximum sets no limit.
        if (w.description.max_width) width = std::min(width, scaled(*w.description.max_width, w.scale));
        if (w.description.max_height) height = std::min(height, scaled(*w.description.max_height, w.scale));
        w.size = Size{width, height};
        return {};
    });
}

Status HeadlessShell::eval_script(std::string_view label, std::string script) {
    return with_window<void>("eval_script", label, [&script](WindowModel& w) -> Status {
        // The script is recorded, not run. Moving from the captured reference is fine because
        // with_window() waits for this job.
        w.scripts.push_back(std::move(script));
        return {};
    });
}

Result<WindowModel> HeadlessShell::window(std::string_view label) {
    return with_window<WindowModel>("window", label, [](WindowModel& w) -> Result<WindowModel> { return w; });
}

Status HeadlessShell::set_window_scale(std::string_view label, double scale) {
    // Written as a negation so that NaN is refused too; `scale <= 0` would let it through.
    if (!(scale > 0)) return fail("a scale must be above zero");
    return with_window<void>("set_window_scale", label, [scale](WindowModel& w) -> Status {
        w.scale = scale;
        return {};
    });
}

// --- monitors and pointer -------------------------------------------------------------

void HeadlessShell::set_monitors(std::vector<Monitor> monitors, std::size_t primary_index) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    // The index is kept unchecked; primary_monitor() gives no monitor when it is past the end.
    // Windows keep the scale they had.
    primary_ = primary_index;
}

void HeadlessShell::set_cursor(Position position) {
    std::lock_guard lock(mutex_);
    cursor_ = position;
}

Result<std::optional<Monitor>> HeadlessShell::current_monitor(std::string_view label) {
    // The monitor under the window's centre, else the one it overlaps most.
    return with_window<std::optional<Monitor>>(
        "current_monitor", label, [this](WindowModel& w) -> Result<std::optional<Monitor>> {
            // Can be locked here because take_failure() has released it before the job runs.
            std::lock_guard lock(mutex_);
            // Dividing by 2.0 keeps half pixels. A 400 wide window at x = 1800 has its centre at
            // 2000, so it counts as on the right-hand monitor although 120 of its pixels are on a
            // 1920 wide left one.
            double cx = w.position.x + w.size.width / 2.0;
            double cy = w.position.y + w.size.height / 2.0;
            for (const auto& m : monitors_)
                if (contains(m, cx, cy)) return m;
            std::optional<Monitor> best;
            int64_t best_area = 0;
            for (const auto& m : monitors_) {
                // Starting from zero with a strict comparison, a window that touches no monitor
                // gives none, and on a tie the monitor listed first stays.
                if (auto area = overlap(m, w.position, w.size); area > best_area) {
                    best_area = area;
                    best = m;
                }
            }
            return best;
        });
}

Result<std::optional<Monitor>> HeadlessShell::primary_monitor() {
    if (auto failure = take_failure("primary_monitor")) return fail(*failure);
    std::lock_guard lock(mutex_);
    // Also covers an empty monitor list. Having no primary monitor is a successful, empty answer,
    // not an error.
    if (primary_ >= monitors_.size()) return std::optional<Monitor>{};
    return std::optional<Monitor>(monitors_[primary_]);
}

Result<std::optional<Monitor>> HeadlessShell::monitor_from_point(double x, double y) {
    if (auto failure = take_failure("monitor_from_point")) return fail(*failure);
    std::lock_guard lock(mutex_);
    for (const auto& m : monitors_)
        if (contains(m, x, y)) return std::optional<Monitor>(m);
    return std::optional<Monitor>{};
}

Result<std::vector<Monitor>> HeadlessShell::monitors() {
    if (auto failure = take_failure("monitors")) return fail(*failure);
    std::lock_guard lock(mutex_);
    return monitors_;
}

Result<Position> HeadlessShell::cursor_position() {
    if (auto failure = take_failure("cursor_position")) return fail(*failure);
    std::lock_guard lock(mutex_);
    return cursor_;
}

// --- tray -----------------------------------------------------------------------

Status HeadlessShell::create_tray(const TrayDescription& description, std::function<void(const std::string& id)> on_menu) {
    if (auto failure = take_failure("create_tray")) return fail(*failure);
    std::lock_guard lock(mutex_);
    // A repeated id leaves the first tray and its handler as they were.
    if (trays_.contains(description.id)) return fail("tray " + description.id + " exists already");
    trays_.emplace(description.id, TrayModel{description, std::nullopt});
    menu_handlers_.emplace(description.id, std::move(on_menu));
    return {};
}

bool HeadlessShell::has_tray(std::string_view id) {
    std::lock_guard lock(mutex_);
    return trays_.contains(id);
}

std::optional<TrayModel> HeadlessShell::tray(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second;
}

Status HeadlessShell::set_tray_title(std::string_view id, std::optional<std::string> title) {
    if (auto failure = take_failure("set_tray_title")) return fail(*failure);
    {
        std::lock_guard lock(mutex_);
        if (!trays_.contains(id)) return fail("no tray " + std::string(id));
    }
    post_main([this, id = std::string(id), title = std::move(title)]() mutable {
        std::lock_guard lock(mutex_);
        // The tray was found before posting and trays are never removed, so the lookup cannot
        // miss. Code that removed trays would have to check again here and in update_menu_entry().
        trays_.find(id)->second.title = std::move(title);
    });
    return {};
}

Status HeadlessShell::update_menu_entry(std::string_view op, std::string_view item,
                                        std::function<void(MenuEntry&)> change) {
    if (auto failure = take_failure(op)) return fail(*failure);
    {
        std::lock_guard lock(mutex_);
        if (find_entry(trays_, item) == nullptr) return fail("no menu item " + std::string(item));
    }
    post_main([this, item = std::string(item), change = std::move(change)] {
        std::lock_guard lock(mutex_);
        // Runs with mutex_ held, so `change` must not call shell methods that lock it; the two
        // callers just set a field. The new state shows in tray() once this job has run.
        change(*find_entry(trays_, item));
    });
    return {};
}

Status HeadlessShell::set_menu_checked(std::string_view item, bool checked) {
    return update_menu_entry("set_menu_checked", item, [checked](MenuEntry& e) { e.checked = checked; });
}

Status HeadlessShell::set_menu_enabled(std::string_view item, bool enabled) {
    return update_menu_entry("set_menu_enabled", item, [enabled](MenuEntry& e) { e.enabled = enabled; });
}

Status HeadlessShell::click_menu(std::string_view id) {
    Status outcome;
    run_on_main([&] {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(mutex_);
            for (auto& [tray_id, tray] : trays_) {
                for (auto& entry : tray.description.menu) {
                    if (entry.kind == MenuKind::Separator || entry.id != id) continue;
                    if (!entry.enabled) {
                        outcome = fail("menu item " + entry.id + " is disabled");
                        return;
                    }
                    if (entry.kind == MenuKind::Check) entry.checked = !entry.checked;
                    handler = menu_handlers_[tray_id];
                }
            }
            // A tray may have been created with an empty handler. The second lookup tells that
            // case, where the click succeeds and calls nothing, from an unknown id.
            if (!handler && find_entry(trays_, id) == nullptr) {
                outcome = fail("no menu item " + std::string(id));
                return;
            }
        }
        // Called outside the lock, since a menu handler may well call set_menu_checked() or
        // tray(), which take it.
        if (handler) handler(std::string(id));
    });
    return outcome;
}

// --- shortcuts --------------------------------------------------------------------

Status HeadlessShell::register_shortcuts(std::vector<std::string> accelerators,
                                         std::function<void(const std::string& accelerator, bool pressed)> handler) {
    if (auto failure = take_failure("register_shortcuts")) return fail(*failure);
    std::lock_guard lock(mutex_);
    // Every one or none, as binding stops at the first that cannot be bound.
    for (std::size_t i = 0; i < accelerators.size(); ++i) {
        const auto& accel = accelerators[i];
        if (!valid_accelerator(accel)) return fail("cannot bind " + accel + ": not an accelerator");
        // Looks at the entries before `i`: in a list holding "<Alt>a" twice, the first sees an
        // empty range and the second finds it. Comparison is by text, so "<Ctrl>k" and
        // "<Control>k" count as different.
        bool repeated = std::find(accelerators.begin(), accelerators.begin() + static_cast<std::ptrdiff_t>(i),
                                  accel) != accelerators.begin() + static_cast<std::ptrdiff_t>(i);
        if (repeated || shortcut_handlers_.contains(accel)) return fail("cannot bind " + accel + ": already bound");
    }
    for (auto& accel : accelerators) {
        // Copies the text for the key; the move on the next line empties `accel`, so the two must
        // stay in this order.
        shortcut_handlers_.emplace(accel, handler);
        shortcuts_.push_back(std::move(accel));
    }
    return {};
}

std::vector<std::string> HeadlessShell::shortcuts() const {
    std::lock_guard lock(mutex_);
    return shortcuts_;
}

Status HeadlessShell::press(std::string_view accelerator, bool pressed) {
    Status outcome;
    run_on_main([&] {
        std::function<void(const std::string&, bool)> handler;
        {
            std::lock_guard lock(mutex_);
            auto it = shortcut_handlers_.find(accelerator);
            if (it == shortcut_handlers_.end()) {
                outcome = fail("shortcut " + std::string(accelerator) + " is not registered");
                return;
            }
            handler = it->second;
        }
        // No held state is tracked, so a release is delivered even without an earlier press.
        if (handler) handler(std::string(accelerator), pressed);
    });
    return outcome;
}

// --- system -----------------------------------------------------------------------

Result<bool> HeadlessShell::autostart_enabled() {
    if (auto failure = take_failure("autostart_enabled")) return fail(*failure);
    // A given service replaces the model entirely and is called without the lock. The same holds
    // in set_autostart(), which then leaves autostart_ unchanged.
    if (system_.autostart_enabled) return system_.autostart_enabled();
    std::lock_guard lock(mutex_);
    return autostart_;
}

Status HeadlessShell::set_autostart(bool on) {
    if (auto failure = take_failure("set_autostart")) return fail(*failure);
    if (system_.set_autostart) return system_.set_autostart(on);
    std::lock_guard lock(mutex_);
    autostart_ = on;
    return {};
}

Status HeadlessShell::open_url(const std::string& url) {
    if (auto failure = take_failure("open_url")) return fail(*failure);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the service is called, so a link that the service fails to open is
        // listed too, while one refused by an injected failure is not.
        opened_urls_.push_back(url);
    }
    if (system_.open_url) return system_.open_url(url);
    return {};
}

std::vector<std::string> HeadlessShell::opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
}

std::optional<std::filesystem::path> HeadlessShell::app_data_dir() {
    // Only the presence of a failure counts here; its text is dropped, as the result has no room
    // for an error.
    if (take_failure("app_data_dir")) return std::nullopt;
    std::optional<std::filesystem::path> dir;
    {
        std::lock_guard lock(mutex_);
        dir = app_data_dir_;
    }
    // None means either that no directory was configured or that it could not be created. The
    // creation works on a copy of the path, outside the lock.
    if (!dir || !create_private_dirs(*dir)) return std::nullopt;
    return dir;
}

bool HeadlessShell::is_user_granted(const std::filesystem::path& path) { return granted_.contains(path); }

void HeadlessShell::grant_path(const std::filesystem::path& path) { granted_.grant(path); }

// --- injected failures ------------------------------------------------------------------

void HeadlessShell::fail_next(std::string op, std::string text) {
    std::lock_guard lock(mutex_);
    // One failure is held per operation: arming it again before it is used replaces the text
    // instead of queuing a second. Names are not checked, so a misspelt one is never consumed.
    failures_[std::move(op)] = std::move(text);
}

void HeadlessShell::throw_next(std::string op, std::string text) {
    std::lock_guard lock(mutex_);
    throws_[std::move(op)] = std::move(text);
}

// Takes the pending throw or failure of `op`, so each fires once. It locks mutex_ itself, which is
// not recursive, so callers must call it before they take the lock.
std::optional<std::string> HeadlessShell::take_failure(std::string_view op) {
    std::unique_lock lock(mutex_);
    // Throws come before failures. With both armed for one operation, the first call throws, the
    // second returns the failure and the third runs normally.
    if (auto thrown = throws_.find(op); thrown != throws_.end()) {
        const std::string text = std::move(thrown->second);
        throws_.erase(thrown);
        lock.unlock();
        throw std::runtime_error(text);
    }
    auto it = failures_.find(op);
    if (it == failures_.end()) return std::nullopt;
    auto text = std::move(it->second);
    failures_.erase(it);
    return text;
}

}  // namespace lorva::shell
