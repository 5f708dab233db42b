# Any bytes as an index file of a fixed table, opened, walked, searched and changed.
# It links the checker's walk of dbtk check, so that the two verdicts can be compared.
add_fuzz_target(index_open SOURCES ${FUZZ_DIR}/index_open_fuzz.cpp ${CMAKE_SOURCE_DIR}/dbtk/check/walk.cpp LIBS engine
                INCLUDES ${CMAKE_SOURCE_DIR}/dbtk)
