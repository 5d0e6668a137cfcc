// Process-wide state of the executable, reached by the host functions, the
// event handlers and the script classes that open windows.
#pragma once

#include <string>

#include "Renderer.hh"

struct lua_State;

namespace lumbo::host {

extern lua_State* mainState;               // the one script state
extern renderers::Renderer* rootRenderer;  // owns the display, timers and watched descriptors
extern std::string programPath;            // argument 0; then the executable's directory
extern char startDirectory[1024];          // working directory when the start script began
extern int exitCode;                       // what Lumbo.run got from the loop
// Documents (multi-page files) that could not be completed when their script
// objects were collected; any makes the process fail.
extern int incompleteDocuments;

}  // namespace lumbo::host
