// The text form of registry export files ("Windows Registry Editor Version 5.00", or the older
// "REGEDIT4"): parsing into operations and writing keys out. Hive files under the machine root use
// the same form, in UTF-8; export files are UTF-16LE with a byte-order mark and CRLF, as Windows
// writes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_tree.h"

namespace zr::platform::reg {

enum class HiveId { kClassesRoot, kLocalMachine };

// "HKEY_LOCAL_MACHINE" or "HKLM", "HKEY_CLASSES_ROOT" or "HKCR", in any case.
bool ParseHiveName(std::wstring_view name, HiveId* hive);
const wchar_t* HiveFullName(HiveId hive);

struct RegTextOp {
    enum class Kind { kKey, kDeleteKey, kValue, kDeleteValue };
    Kind kind = Kind::kKey;
    int line = 0;
    HiveId hive = HiveId::kLocalMachine;
    // The names below the hive's root (null: the root itself); a key's values share its path.
    std::shared_ptr<const std::vector<std::wstring>> path;
    std::wstring value_name;  // empty: the default value ("@")
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegTextError {
    int line = 0;
    std::string message;
};

// Parses a whole file: UTF-16LE with a byte-order mark, else UTF-8 (REGEDIT4 files: Windows-1252).
// On failure nothing is returned but the first error.
[[nodiscard]] bool ParseRegText(std::string_view bytes, std::vector<RegTextOp>* ops, RegTextError* error);

// Applies parsed operations to `root`, the hive's root; keys it creates get `make_volatile`.
// A persistent key cannot be made below a volatile one (ERROR_CHILD_MUST_BE_VOLATILE); the hive's
// root cannot be deleted (ERROR_ACCESS_DENIED). On failure *failed_line names the operation.
[[nodiscard]] LONG ApplyRegTextOps(const std::vector<RegTextOp>& ops, RegKeyNode* root, bool make_volatile,
                                   int* failed_line);

// Reads a hive file of `hive` into `root` as ParseRegText and ApplyRegTextOps would, without
// holding its operations: a line that does not parse, then a key of another hive, then a line
// that cannot be applied fails it (*root is then left half made, to be thrown away).
[[nodiscard]] bool ApplyRegTextFile(std::string_view bytes, HiveId hive, bool make_volatile, RegKeyNode* root,
                                    RegTextError* error);

enum class KeySelection { kAll, kPersistent, kVolatile };
// The header and `node`, named `full_name`, with everything below it. With `skip_empty_top` the
// top key is written only when it holds values (a hive's root).
std::wstring WriteRegText(const RegKeyNode& node, const std::wstring& full_name, KeySelection selection,
                          bool skip_empty_top, const wchar_t* line_end);

std::string EncodeUtf16leWithBom(const std::wstring& text);

}  // namespace zr::platform::reg
