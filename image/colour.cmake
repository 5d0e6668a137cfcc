# Colour-space conversion, point operations, histogram, zlib streams and
# UTF-8 decoding.
find_package(ZLIB REQUIRED)
target_sources(lumbo_image PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Colorspace.cc
  ${CMAKE_CURRENT_LIST_DIR}/PointOps.cc
  ${CMAKE_CURRENT_LIST_DIR}/Histogram.cc
  ${CMAKE_CURRENT_LIST_DIR}/ZStream.cc
  ${CMAKE_CURRENT_LIST_DIR}/UTF8.cc
)
target_link_libraries(lumbo_image PUBLIC ZLIB::ZLIB)
