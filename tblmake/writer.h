// tblmake's writer: the empty table file and its memo file.
#pragma once
#include <string>

#include "parser.h"

namespace tblmake {

// Creates (or empties) the table file `name` and writes the header for the fields,
// their descriptors, the terminator byte and the end-of-file byte. True on success;
// otherwise the Diag holds "Cannot create database file %s" or "Cannot write to
// database file %s", and whatever was written stays. `has_memo` tells whether some
// field has type "M".
bool write_table(const std::string& name, const FieldList& fields, bool& has_memo, Diag& diag);

// Creates (or empties) the memo file that belongs to the table file `table` and
// writes its 513 bytes. False with the Diag's message when the table's name does not
// end in ".DBF" or the file cannot be created or written.
bool write_memo(const std::string& table, Diag& diag);

}  // namespace tblmake
