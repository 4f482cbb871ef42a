// Registry text, as an import file and as a hive file: any bytes either parse or are refused with a
// line and a reason. What parses is applied, written out and read back; the text written must be a
// fixed point (reading it back and writing it again gives it unchanged), or the hive files would drift.
// A hive file is read without holding its operations: that must come to what parsing, checking
// the hive and applying give, the same tree or the same error. The bytes are also met as the
// machine's HKLM hive file, which is read through the registry calls.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry.h"
#include "platform/registry_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace reg = zr::platform::reg;

// The hive text of everything `ops` leave below each root, or false when they cannot be applied.
bool ApplyAndWrite(const std::vector<reg::RegTextOp>& ops, std::string texts[2]) {
    reg::RegKeyNode roots[2];
    std::vector<reg::RegTextOp> per_hive[2];
    for (const reg::RegTextOp& op : ops) per_hive[static_cast<int>(op.hive)].push_back(op);
    for (int i = 0; i < 2; ++i) {
        int line = 0;
        if (reg::ApplyRegTextOps(per_hive[i], &roots[i], false, &line) != ERROR_SUCCESS) return false;
        texts[i] = zr::platform::WideToUtf8(reg::WriteRegText(
            roots[i], reg::HiveFullName(static_cast<reg::HiveId>(i)), reg::KeySelection::kAll, true, L"\n"));
    }
    return true;
}

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "registry text: %s\n", what);
    std::abort();
}

void RoundTrip(std::string_view bytes) {
    std::vector<reg::RegTextOp> ops;
    reg::RegTextError error;
    if (!reg::ParseRegText(bytes, &ops, &error)) {
        Check(error.line > 0 && !error.message.empty(), "a refusal without line or reason");
        return;
    }
    std::string first[2];
    if (!ApplyAndWrite(ops, first)) return;
    for (int i = 0; i < 2; ++i) {
        std::vector<reg::RegTextOp> read;
        Check(reg::ParseRegText(first[i], &read, &error), "the writer's text does not parse");
        std::string second[2];
        Check(ApplyAndWrite(read, second), "the writer's text cannot be applied");
        Check(second[i] == first[i], "reading back what was written and writing it again changes the text");
    }
}

std::string HiveText(const reg::RegKeyNode& root, reg::HiveId hive) {
    return zr::platform::WideToUtf8(
        reg::WriteRegText(root, reg::HiveFullName(hive), reg::KeySelection::kAll, true, L"\n"));
}

void ReadAsHive(std::string_view bytes) {
    for (reg::HiveId hive : {reg::HiveId::kClassesRoot, reg::HiveId::kLocalMachine}) {
        std::vector<reg::RegTextOp> ops;
        reg::RegTextError expected;
        reg::RegKeyNode expected_root;
        bool ok = reg::ParseRegText(bytes, &ops, &expected);
        for (std::size_t i = 0; ok && i < ops.size(); ++i) {
            if (ops[i].hive == hive) continue;
            expected = {ops[i].line, std::string("a key of another hive than ") +
                                         zr::platform::WideToUtf8(reg::HiveFullName(hive))};
            ok = false;
        }
        int line = 0;
        if (LONG status = ok ? reg::ApplyRegTextOps(ops, &expected_root, false, &line) : ERROR_SUCCESS;
            status != ERROR_SUCCESS) {
            expected = {line, "cannot apply this line (error " + std::to_string(status) + ")"};
            ok = false;
        }
        reg::RegKeyNode root;
        reg::RegTextError error;
        Check(reg::ApplyRegTextFile(bytes, hive, false, &root, &error) == ok,
              "reading a hive file and applying its operations disagree on whether it is good");
        if (!ok) {
            Check(error.line == expected.line && error.message == expected.message,
                  "reading a hive file gives another error than applying its operations");
        } else {
            Check(HiveText(root, hive) == HiveText(expected_root, hive),
                  "reading a hive file gives another tree than applying its operations");
        }
    }
}

void AsHiveFile(std::string_view bytes) {
    const std::string root = zr::fuzz::ProcessRoot();
    std::filesystem::create_directories(root + "/registry");
    std::ofstream(root + "/registry/HKLM.reg", std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        wchar_t name[256];
        DWORD length = 256;
        (void)RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view bytes = zr::fuzz::Bytes(data, size);
    RoundTrip(bytes);
    ReadAsHive(bytes);
    AsHiveFile(bytes);
    return 0;
}
