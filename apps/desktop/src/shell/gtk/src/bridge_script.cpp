/*
 * Builds the script that gives a window's page its host object. The template carries three
 * placeholders, which bridge_script fills with the window's label and the names of the moved and
 * resized events. On the page, requests leave through the native message handler as JSON text with
 * an op field, and their answers settle a promise. Events travel the other way: the shell calls
 * the dispatch function on window, which passes the payload text to the listeners registered under
 * that event name. In a subframe, on another origin or without the native handler, the script
 * returns before it defines anything.
 */
#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace lorva::shell::gtk {
namespace {

// Messages go out as JSON text and replies come back as JSON text, so key
// order survives. The handler is captured before any page script runs.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  if (window.top !== window || location.origin !== "lorva://localhost") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lorvaHost;
  if (!handler) return;
  const postMessage = handler.postMessage.bind(handler);
  const label = __LABEL__;
  const errorText = (e) =>
    typeof e === "string" ? e : e && typeof e.message === "string" ? e.message : String(e);
  const call = (message) =>
    postMessage(JSON.stringify(message)).then(
      (reply) => (reply === undefined || reply === null ? "null" : String(reply)),
      (e) => { throw errorText(e); });
  const done = () => undefined;
  const listeners = new Map();
  let nextId = 1;
  const dispatch = (event, payloadJson) => {
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== event) continue;
      try { entry.handler(payloadJson); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__lorvaHostDispatch", { value: dispatch });
  const onWindowEvent = (event) => (handlerFn) => {
    const id = nextId++;
    listeners.set(id, { event, handler: () => handlerFn() });
    return () => { listeners.delete(id); };
  };
  const host = Object.freeze({
    label,
    invoke: (cmd, argsJson) =>
      call({ op: "invoke", cmd: String(cmd), args: argsJson === undefined ? "{}" : String(argsJson) }),
    listen: (event, handlerFn) => {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler: handlerFn });
      return Promise.resolve(id);
    },
    unlisten: (id) => { listeners.delete(id); },
    emitTo: (target, event, payloadJson) =>
      call({ op: "emit_to", label: String(target), event: String(event),
             payload: payloadJson === undefined ? "null" : String(payloadJson) }).then(done),
    startDragging: () => call({ op: "start_dragging" }).then(done),
    startResizeDragging: (direction) => call({ op: "start_resize_dragging", direction: String(direction) }).then(done),
    toggleMaximize: () => call({ op: "toggle_maximize" }).then(done),
    onMoved: onWindowEvent(__MOVED__),
    onResized: onWindowEvent(__RESIZED__),
    openDialog: (optionsJson) => call({ op: "open_dialog", options: optionsJson === undefined ? "{}" : String(optionsJson) }),
    saveDialog: (optionsJson) => call({ op: "save_dialog", options: optionsJson === undefined ? "{}" : String(optionsJson) }),
    readTextFile: (path) => call({ op: "read_text_file", path: String(path) }).then((reply) => JSON.parse(reply)),
    writeTextFile: (path, contents) =>
      call({ op: "write_text_file", path: String(path), contents: String(contents) }).then(done),
  });
  Object.defineProperty(window, "__lorvaHost", { value: host, enumerable: true });
  const controls = "button, input, select, textarea, a, [role=button], [role=switch], [contenteditable]";
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-lorva-drag-region]");
    if (!region) return;
    const control = e.target.closest(controls);
    if (control && region.contains(control)) return;
    e.preventDefault();
    (e.detail === 2 ? host.toggleMaximize() : host.startDragging()).catch(done);
  }, true);
})();
)js";

}  // namespace

// Works on a fresh copy of the template, so one window's label never reaches another's script. The
// label must be valid UTF-8, because dump() throws on anything else.
std::string bridge_script(std::string_view label) {
    std::string script(kScript);
    // Values go in as JSON string literals with their quotes, which is why the placeholders stand
    // bare in the template: for the label main, the line reads const label = "main". Quotes and
    // backslashes are escaped and cannot end the literal. Only the first occurrence is replaced,
    // and a placeholder missing from the template makes replace() throw, since find() then returns
    // npos.
    const auto put = [&script](std::string_view placeholder, std::string_view text) {
        script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(std::string(text)).dump());
    };
    put("__LABEL__", label);
    // These are the constants that on_configure_event sends with, so onMoved and onResized listen
    // for the very names the shell emits.
    put("__MOVED__", kMovedEvent);
    put("__RESIZED__", kResizedEvent);
    return script;
}

}  // namespace lorva::shell::gtk
