/*
 * Defines the shared process state; both pointers stay null until other code sets them.
 */
#include "HostState.hh"

namespace lumbo::host {

lua_State* mainState = nullptr;
renderers::Renderer* rootRenderer = nullptr;
std::string programPath;
char startDirectory[1024] = "";
int incompleteDocuments = 0;
int exitCode = 0;

}  // namespace lumbo::host
