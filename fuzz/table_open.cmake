# Any bytes as a table file: open it and read every record, plainly and through the
# record cache. (Fuzz builds instrument the whole engine library for coverage.)
add_fuzz_target(table_open SOURCES ${FUZZ_DIR}/table_open_fuzz.cpp LIBS engine)
