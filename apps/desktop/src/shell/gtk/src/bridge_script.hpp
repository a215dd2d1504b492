// The script that defines the pages' bridge object, run at document start in
// the top frame of our own pages.
#pragma once

#include <string>
#include <string_view>

namespace lorva::shell::gtk {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "lorvaHost";

// The global through which the shell hands events to the page; not part of
// the bridge object.
inline constexpr std::string_view kDispatchGlobal = "__lorvaHostDispatch";

// Events that only the window itself receives: its moves, resizes and the
// paths of files dropped on it.
inline constexpr std::string_view kMovedEvent = "lorva://moved";
inline constexpr std::string_view kResizedEvent = "lorva://resized";
inline constexpr std::string_view kDragDropEvent = "lorva://drag-drop";

// The element attribute that marks drag regions: pressing on such an
// element (not on a control inside it) moves the window.
inline constexpr std::string_view kDragRegionAttribute = "data-lorva-drag-region";

// The script for the window `label`.
std::string bridge_script(std::string_view label);

}  // namespace lorva::shell::gtk
