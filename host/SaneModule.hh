// The script table "SANE": the SANE scanner calls, one script function each,
// with the class "SHandle" for open devices.
#pragma once

struct lua_State;

namespace lumbo::host {

void publishSaneModule(lua_State* L);

}  // namespace lumbo::host
