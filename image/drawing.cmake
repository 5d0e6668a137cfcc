# Colour operations and anti-aliased drawing into images (AGG's rasterizer,
# FreeType glyphs, fontconfig for the default font).
find_package(Freetype REQUIRED)
pkg_check_modules(LUMBO_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_sources(lumbo_image PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ColorOps.cc
  ${CMAKE_CURRENT_LIST_DIR}/ImagePath.cc
)
target_include_directories(lumbo_image SYSTEM PUBLIC /usr/include/agg2)
target_link_libraries(lumbo_image PUBLIC aggfontfreetype_pic agg_pic Freetype::Freetype
                      PkgConfig::LUMBO_FONTCONFIG)
if(LUMBO_SANITIZE)
  # AGG's rasterizer shifts negative winding covers to the left: defined
  # behaviour in C++20 and on every compiler we use, but flagged by UBSan.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ImagePath.cc PROPERTIES
    COMPILE_OPTIONS -fno-sanitize=shift-base)
endif()
