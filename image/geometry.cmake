# Crop, append, flips, rotations and scaling.
set(lumbo_geometry_sources
  ${CMAKE_CURRENT_LIST_DIR}/Crop.cc
  ${CMAKE_CURRENT_LIST_DIR}/Flip.cc
  ${CMAKE_CURRENT_LIST_DIR}/Rotate.cc
  ${CMAKE_CURRENT_LIST_DIR}/Scale.cc
  ${CMAKE_CURRENT_LIST_DIR}/ScaleDDT.cc
  ${CMAKE_CURRENT_LIST_DIR}/ScaleFast.cc
)
target_sources(lumbo_image PRIVATE ${lumbo_geometry_sources})
# The per-row loops (box sums, row copies) are worth vectorising in every
# optimised build, not only where the compiler's cheapest model allows it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${lumbo_geometry_sources} PROPERTIES
    COMPILE_OPTIONS "-fvect-cost-model=dynamic")
endif()
