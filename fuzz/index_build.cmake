# Any bytes as a table, indexed by one of a few expressions, walked and changed.
add_fuzz_target(index_build SOURCES ${FUZZ_DIR}/index_build_fuzz.cpp LIBS engine)
