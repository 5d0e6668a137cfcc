#include "HostState.hh"

lua_State* mainState = nullptr;
Renderer* rootRenderer = nullptr;
std::string programPath;
char startDirectory[1024] = "";
int exitCode = 0;
