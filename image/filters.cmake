# Convolution, dithering, binarisation, the empty-page test, de-interlacing.
target_sources(lumbo_image PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Convolution.cc
  ${CMAKE_CURRENT_LIST_DIR}/Dither.cc
  ${CMAKE_CURRENT_LIST_DIR}/Binarise.cc
)
