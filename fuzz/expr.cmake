# Any bytes as an expression: compiled against a table of every field type and
# evaluated on a few records in raw, value and key form. The expression and conversion
# sources are compiled into the target so that, with libFuzzer, they are instrumented.
file(GLOB EXPR_FUZZ_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/engine/expr/*.cpp
  ${CMAKE_SOURCE_DIR}/engine/convert/*.cpp)
add_fuzz_target(expr
  SOURCES ${FUZZ_DIR}/expr.cpp ${EXPR_FUZZ_ENGINE_SOURCES}
  LIBS engine
  INCLUDES ${CMAKE_SOURCE_DIR}/engine)
