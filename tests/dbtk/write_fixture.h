// Fixtures of the writing commands' tests (append, update, delete, undelete, pack):
// tables made by tblmake from a definition, dbtk and the engine writer run as real
// processes, and the header fields the tests look at.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tempdir.h"

namespace dbtk_write {

// Runs dbtk with these arguments (and standard input).
RunResult dbtk(const std::vector<std::string>& args, const std::string& input = "");
// Writes NAME.DBF with tblmake from definition lines ("NAME C 10", "AMOUNT N 8 2").
void make_table(const std::string& name, const std::vector<std::string>& definition);
// Header fields of a table file.
uint32_t header_count(const std::string& table_bytes);
// Header bytes 1..3, the date of last update, as a table changed today holds them
// (year - 1900, month, day of the local date).
std::string today_bytes();
// A table's bytes with the date of last update set to 1999-12-31.
std::string dated_long_ago(std::string table_bytes);
uint32_t header_length(const std::string& table_bytes);
uint32_t record_length(const std::string& table_bytes);
// The records of a table file (whole records only), each as its bytes.
std::vector<std::string> records_of(const std::string& table_bytes);
// A CSV file: a first line and then rows, lines ended by LF.
std::string csv(const std::string& head, const std::vector<std::string>& rows);
// Whether dbtk check calls each index of the table sound (its output otherwise).
::testing::AssertionResult sound(const std::string& table, const std::vector<std::string>& indexes);
// Whether an index lists the same records in the same order as a new build of its
// expression does (list --index --format csv of both).
::testing::AssertionResult same_as_new_build(const std::string& table, const std::string& index,
                                             const std::string& expression);

// Starts a program that runs beside the test, its standard output and error going to
// files (standard input empty); finish() waits for it: its exit status, or 128 + the
// signal that ended it.
pid_t start(const std::vector<std::string>& argv, const std::string& out, const std::string& err);
int finish(pid_t pid);

}  // namespace dbtk_write
