# Any bytes as a table of any dialect and its memo file: opened, and every field of
# every record read and shown as dbtk lists it (dbtk's value reading, memo files of
# the three kinds). (Fuzz builds instrument the whole engine library for coverage.)
find_package(CLI11 CONFIG REQUIRED)
find_package(Threads REQUIRED)
add_fuzz_target(table_values
  SOURCES ${FUZZ_DIR}/table_values_fuzz.cpp ${CMAKE_SOURCE_DIR}/dbtk/core/values.cpp ${CMAKE_SOURCE_DIR}/dbtk/core/opening.cpp
          ${CMAKE_SOURCE_DIR}/dbtk/core/report.cpp ${CMAKE_SOURCE_DIR}/dbtk/core/extent.cpp ${CMAKE_SOURCE_DIR}/dbtk/core/replacing.cpp
          ${CMAKE_SOURCE_DIR}/dbtk/core/build.cpp ${CMAKE_SOURCE_DIR}/dbtk/core/progress.cpp
          ${CMAKE_SOURCE_DIR}/dbtk/text/encoding.cpp ${CMAKE_SOURCE_DIR}/dbtk/text/codepage.cpp
  LIBS engine CLI11::CLI11 Threads::Threads
  INCLUDES ${CMAKE_SOURCE_DIR}/dbtk)
