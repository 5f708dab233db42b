# tblshow's listing logic on arbitrary file bytes.
add_fuzz_target(tblshow
  SOURCES ${FUZZ_DIR}/tblshow_fuzz.cpp
  LIBS tblshow_core)
