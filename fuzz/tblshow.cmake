# tblshow's listing logic on arbitrary file bytes.
add_fuzz_target(tblshow
  SOURCES ${FUZZ_DIR}/tblshow.cpp ${CMAKE_SOURCE_DIR}/tblshow/tblshow.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/tblshow)
