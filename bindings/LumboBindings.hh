// The script classes of the table Lumbo, registered in their fixed order;
// start-up runs this after the host functions.
#pragma once

struct lua_State;

namespace lumbo::bindings {

void registerLumboBindings(lua_State* L);

}  // namespace lumbo::bindings
