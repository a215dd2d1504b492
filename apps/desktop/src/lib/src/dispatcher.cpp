#include "lorva/lib/dispatcher.hpp"

#include "lorva/lib/app_state.hpp"
#include "lorva/lib/command_table.hpp"

namespace lorva::lib {
namespace {

void run_and_reply(const std::shared_ptr<AppState>& state, const CommandEntry& entry,
                   const shell::Invocation& invocation) {
    if (!state) {
        invocation.reply(fail(std::string(kStateNotManaged)));
        return;
    }
    Reply reply = fail(std::string());
    try {
        reply = entry.body ? entry.body(*state, invocation.args)
                           : entry.window_body(*state, invocation.args, invocation.window);
    } catch (const std::exception& e) {
        // A body that throws still answers, or the page would wait for ever.
        reply = fail(std::string(entry.name) + ": " + e.what());
    }
    if (!reply || entry.replies_on_success) invocation.reply(std::move(reply));
}

}  // namespace

bool command_dispatcher(App& app, shell::Invocation& invocation) {
    const CommandEntry* entry = find_command(invocation.command);
    if (entry == nullptr) return false;
    // A task holds the state, not the App: it may outlive the loop.
    auto state = app.state();
    if (entry->run == Run::Now) {
        run_and_reply(state, *entry, invocation);
        return true;
    }
    auto job = [state = std::move(state), entry, task = invocation] { run_and_reply(state, *entry, task); };
    if (entry->run == Run::Control) app.shell().spawn_control(std::move(job));
    else if (entry->run == Run::Launch) app.shell().spawn_launch(std::move(job));
    else app.shell().spawn_task(std::move(job));
    return true;
}

}  // namespace lorva::lib
