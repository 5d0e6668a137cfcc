# The CCITT fax, LZW and PackBits filters and the TIFF codec.
target_sources(lumbo_codecs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Fax.cc
  ${CMAKE_CURRENT_LIST_DIR}/LZW.cc
  ${CMAKE_CURRENT_LIST_DIR}/PackBits.cc
  ${CMAKE_CURRENT_LIST_DIR}/tiff.cc
)
