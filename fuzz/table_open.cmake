# Any bytes as a table file: open it and read every record.
add_fuzz_target(table_open
  SOURCES ${FUZZ_DIR}/table_open.cpp
  LIBS engine
  INCLUDES ${CMAKE_SOURCE_DIR}/engine)
