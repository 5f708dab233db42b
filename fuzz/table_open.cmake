# Any bytes as a table file: open it and read every record. The base and table
# sources are compiled into the target itself so that, with libFuzzer, the code under
# test is instrumented for coverage; the rest of the engine comes from the library.
file(GLOB TABLE_OPEN_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/engine/base/*.cpp
  ${CMAKE_SOURCE_DIR}/engine/table/*.cpp)
add_fuzz_target(table_open
  SOURCES ${FUZZ_DIR}/table_open.cpp ${TABLE_OPEN_ENGINE_SOURCES}
  LIBS engine
  INCLUDES ${CMAKE_SOURCE_DIR}/engine)
