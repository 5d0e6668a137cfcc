# Auxiliary and standard libraries (other than base/coroutine), added to the
# engine's static library.
target_sources(lumbo_lua PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lauxlib.cc
  ${CMAKE_CURRENT_LIST_DIR}/linit.cc
  ${CMAKE_CURRENT_LIST_DIR}/lstrlib.cc
  ${CMAKE_CURRENT_LIST_DIR}/ltablib.cc
  ${CMAKE_CURRENT_LIST_DIR}/lmathlib.cc
  ${CMAKE_CURRENT_LIST_DIR}/lbitlib.cc
  ${CMAKE_CURRENT_LIST_DIR}/loslib.cc
  ${CMAKE_CURRENT_LIST_DIR}/liolib.cc
  ${CMAKE_CURRENT_LIST_DIR}/loadlib.cc
  ${CMAKE_CURRENT_LIST_DIR}/ldblib.cc)
