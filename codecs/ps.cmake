# The PostScript and EPS writers and the ASCII encodings they share with the
# PDF image writer.
target_sources(lumbo_codecs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ASCII85.cc
  ${CMAKE_CURRENT_LIST_DIR}/psSamples.cc
  ${CMAKE_CURRENT_LIST_DIR}/ps.cc
)
