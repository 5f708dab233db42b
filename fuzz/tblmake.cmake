# tblmake: arbitrary definition bytes through the scanner, parser and writer.
add_fuzz_target(tblmake SOURCES ${FUZZ_DIR}/tblmake_fuzz.cpp LIBS tblmake_core)
