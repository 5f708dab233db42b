# Any bytes as an index file of a fixed table, opened, walked, searched and changed.
add_fuzz_target(index_open SOURCES ${FUZZ_DIR}/index_open.cpp LIBS engine)
