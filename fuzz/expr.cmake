# Any bytes as an expression: compiled against a table of every field type and
# evaluated on a few records in raw, value and key form. (Fuzz builds instrument the
# whole engine library for coverage.)
add_fuzz_target(expr SOURCES ${FUZZ_DIR}/expr_fuzz.cpp LIBS engine)
