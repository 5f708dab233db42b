// The language driver IDs that table writers put at header offset 29, and the code page
// each one names. Several IDs name one code page (they differ in the collation of the
// program that wrote them, which dbtk does not use); dbtk writes the most common one.
// Some name code pages the C library cannot convert (cp895, the Czech Kamenicky one;
// cp620, the Polish Mazovia one; mac-greek): such a table's text is read only in a code
// page given by name.
#include "text/codepage.h"

#include <cstring>

namespace dbtk {
namespace {

struct Ldid {
  uint8_t id;
  const char* codepage;
};

constexpr Ldid kLdids[] = {
    {0x01, "cp437"},        {0x02, "cp850"},        {0x03, "cp1252"},       {0x04, "mac-roman"},
    {0x08, "cp865"},        {0x09, "cp437"},        {0x0A, "cp850"},        {0x0B, "cp437"},
    {0x0D, "cp437"},        {0x0E, "cp850"},        {0x0F, "cp437"},        {0x10, "cp850"},
    {0x11, "cp437"},        {0x12, "cp850"},        {0x13, "cp932"},        {0x14, "cp850"},
    {0x15, "cp437"},        {0x16, "cp850"},        {0x17, "cp865"},        {0x18, "cp437"},
    {0x19, "cp437"},        {0x1A, "cp850"},        {0x1B, "cp437"},        {0x1C, "cp863"},
    {0x1D, "cp850"},        {0x1F, "cp852"},        {0x22, "cp852"},        {0x23, "cp852"},
    {0x24, "cp860"},        {0x25, "cp850"},        {0x26, "cp866"},        {0x37, "cp850"},
    {0x40, "cp852"},        {0x4D, "cp936"},        {0x4E, "cp949"},        {0x4F, "cp950"},
    {0x50, "cp874"},        {0x57, "cp1252"},       {0x58, "cp1252"},       {0x59, "cp1252"},
    {0x64, "cp852"},        {0x65, "cp866"},        {0x66, "cp865"},        {0x67, "cp861"},
    {0x68, "cp895"},        {0x69, "cp620"},        {0x6A, "cp737"},        {0x6B, "cp857"},
    {0x6C, "cp863"},        {0x78, "cp950"},        {0x79, "cp949"},        {0x7A, "cp936"},
    {0x7B, "cp932"},        {0x7C, "cp874"},        {0x7D, "cp1255"},       {0x7E, "cp1256"},
    {0x86, "cp737"},        {0x87, "cp852"},        {0x88, "cp857"},        {0x96, "mac-cyrillic"},
    {0x97, "mac-latin2"},   {0x98, "mac-greek"},    {0xC8, "cp1250"},       {0xC9, "cp1251"},
    {0xCA, "cp1254"},       {0xCB, "cp1253"},       {0xCC, "cp1257"},
};

// The IDs written for code pages whose first ID above is rarely met: the ones of the
// MS-DOS and Windows drivers that most writers of these code pages put there.
constexpr Ldid kWritten[] = {
    {0x65, "cp866"}, {0x64, "cp852"}, {0x66, "cp865"}, {0x67, "cp861"}, {0x6A, "cp737"}, {0x6B, "cp857"},
    {0x6C, "cp863"}, {0x78, "cp950"}, {0x79, "cp949"}, {0x7A, "cp936"}, {0x7B, "cp932"}, {0x7C, "cp874"},
};

}  // namespace

const char* codepage_for_ldid(uint8_t ldid) {
  for (const Ldid& l : kLdids)
    if (l.id == ldid) return l.codepage;
  return nullptr;
}

uint8_t ldid_for_codepage(const char* name) {
  for (const Ldid& l : kWritten)
    if (std::strcmp(l.codepage, name) == 0) return l.id;
  for (const Ldid& l : kLdids)
    if (std::strcmp(l.codepage, name) == 0) return l.id;
  return 0;
}

}  // namespace dbtk
