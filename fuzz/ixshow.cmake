# ixshow's listing logic on arbitrary file bytes.
add_fuzz_target(ixshow
  SOURCES ${FUZZ_DIR}/ixshow_fuzz.cpp
  LIBS ixshow_core)
