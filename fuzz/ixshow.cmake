# ixshow's listing logic on arbitrary file bytes.
add_fuzz_target(ixshow
  SOURCES ${FUZZ_DIR}/ixshow.cpp ${CMAKE_SOURCE_DIR}/ixshow/ixshow.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/ixshow)
