/*
 * Checks replayed CPUID answers: a text dump is put in use, either for a scope through
 * ScopedCpuidDump or until further notice through UseCpuidDump, and Cpuid then answers from it
 * instead of the real processor. The dump in use is state shared by the whole process, so a test
 * that loads one directly has to end with UseRealCpuid. Refused files are checked twice over: for
 * the text of the error, and for the earlier dump still answering afterwards.
 */
#include "platform/cpuid.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_root.h"

namespace zr::platform {
namespace {

// CPU 0 and CPU 1 differ in leaf 0 (eax 0x16 against 1), so an answer shows which block it came
// from. Leaf 4 has two subleaves that differ in eax, and the line in parentheses is no leaf line
// and must not stop the parse.
constexpr char kSmallDump[] =
    "CPU 0:\n"
    "   0x00000000 0x00: eax=0x00000016 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
    "   0x00000004 0x00: eax=0x1c004121 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
    "   0x00000004 0x01: eax=0x1c004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
    "   0x80000000 0x00: eax=0x80000008 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
    "   (multi-processing synth)\n"
    "CPU 1:\n"
    "   0x00000000 0x00: eax=0x00000001 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n";

void ExpectRegs(const CpuidRegisters& r, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    EXPECT_EQ(r.eax, a);
    EXPECT_EQ(r.ebx, b);
    EXPECT_EQ(r.ecx, c);
    EXPECT_EQ(r.edx, d);
}

TEST(CpuidReplay, AnswersFromTheFirstProcessorAndZerosForMissingLeaves) {
    ScopedCpuidDump dump(kSmallDump);
    ExpectRegs(Cpuid(0, 0), 0x16, 0x756e6547, 0x6c65746e, 0x49656e69);
    ExpectRegs(Cpuid(4, 1), 0x1c004122, 0x01c0003f, 0x3f, 0);
    ExpectRegs(Cpuid(0x80000000, 0), 0x80000008, 0, 0, 0);
    // Leaf 4 has subleaves 0 and 1 here. Asking for 2 must give zeros, not the nearest subleaf
    // present.
    ExpectRegs(Cpuid(4, 2), 0, 0, 0, 0);
    ExpectRegs(Cpuid(0x0B, 0), 0, 0, 0, 0);
}

TEST(CpuidReplay, ScopesNestAndRestore) {
    // Taken outside both scopes, so the comparison at the end holds on whatever processor runs the
    // test.
    const CpuidRegisters before = Cpuid(0, 0);
    {
        ScopedCpuidDump outer(kSmallDump);
        {
            // A dump needs no "CPU" header, and register values may have fewer than eight digits.
            ScopedCpuidDump inner("   0x00000000 0x00: eax=0x00000002 ebx=0x0 ecx=0x0 edx=0x0\n");
            EXPECT_EQ(Cpuid(0, 0).eax, 2u);
        }
        EXPECT_EQ(Cpuid(0, 0).eax, 0x16u);
    }
    const CpuidRegisters after = Cpuid(0, 0);
    ExpectRegs(after, before.eax, before.ebx, before.ecx, before.edx);
}

TEST(CpuidReplay, FileErrorsNameFileAndLine) {
    zr::test::TempRoot root;
    std::string good = root.WriteFile("good.raw", kSmallDump);
    std::string bad = root.WriteFile(
        "bad.raw",
        "CPU:\n   0x00000000 0x00: eax=0x1 ebx=0x0 ecx=0x0 edx=0x0\n   0x00000001 0x00: eax=0xZZ\n");
    const CpuidRegisters real = Cpuid(0, 0);
    std::string error;
    ASSERT_TRUE(UseCpuidDump(good, &error)) << error;
    EXPECT_FALSE(UseCpuidDump(bad, &error));
    // The unreadable value 0xZZ stands on the third line of the file, after the header and one
    // good leaf line.
    EXPECT_NE(error.find(bad + ":3:"), std::string::npos) << error;
    // The bad file's second line is valid and gives leaf 0 an eax of 1. Still reading 0x16 shows
    // that nothing of a failed file is applied.
    EXPECT_EQ(Cpuid(0, 0).eax, 0x16u) << "a failed load keeps the dump in use";
    EXPECT_FALSE(UseCpuidDump(root.Path() + "/missing.raw", &error));
    EXPECT_NE(error.find("missing.raw"), std::string::npos);
    UseRealCpuid();
    EXPECT_EQ(Cpuid(0, 0).ebx, real.ebx);
}

// Files that hold no dump are refused with what is wrong, are never read past the bound, and
// leave the dump in use as it was.
TEST(CpuidReplay, HostileFilesAreRefusedWithTheirReason) {
    zr::test::TempRoot root;
    const std::string huge = root.WriteFile("huge.raw", "");
    // Growing the empty file by truncate gives it a size one byte over the bound without writing
    // its contents.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxCpuidDumpBytes) + 1), 0);
    const std::string fifo = root.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string file;
        const char* reason;
    } cases[] = {
        {root.Path(), "is a directory"},
        {root.WriteFile("empty.raw", ""), "no CPUID leaf lines"},
        {"/dev/null", "no CPUID leaf lines"},
        {fifo, "no CPUID leaf lines"},  // no writer: read as empty, without waiting
        {root.WriteFile("binary.raw", std::string("\x7f\x04\x00\x01\0\0CPU:\n\xff\xfe", 14)),
         "no CPUID leaf lines"},
        {"/dev/zero", "more than 16777216 bytes"},
        {huge, "more than 16777216 bytes"},
    };
    ScopedCpuidDump kept(kSmallDump);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        EXPECT_FALSE(UseCpuidDump(c.file, &error));
        // The file name is followed directly by the reason, with no line number, because the file
        // as a whole is refused.
        EXPECT_NE(error.find(c.file + ": "), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(Cpuid(0, 0).eax, 0x16u);
    }
}

TEST(CpuidReplay, EverySharedDumpParses) {
    std::string folder = zr::test::SharedDataPath("cpuid");
    if (folder.empty()) GTEST_SKIP() << "shared CPUID dumps are absent";
    int parsed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".raw") continue;
        SCOPED_TRACE(entry.path().string());
        std::string error;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("0x") == std::string::npos) {
            // A header alone describes no processor: refused, not replayed as zeros.
            EXPECT_FALSE(UseCpuidDump(entry.path().string(), &error));
            EXPECT_NE(error.find("no CPUID leaf lines"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(UseCpuidDump(entry.path().string(), &error)) << error;
        CpuidRegisters vendor = Cpuid(0, 0);
        // Leaf 0 puts the first four vendor letters in ebx, low byte first: 0x756e6547 is the
        // bytes 47 65 6e 75, "Genu", and 0x68747541 is "Auth".
        EXPECT_TRUE(vendor.ebx == 0x756e6547 || vendor.ebx == 0x68747541) << "GenuineIntel or AuthenticAMD";
        EXPECT_GE(Cpuid(0x80000000, 0).eax, 0x80000000u);
        ++parsed;
    }
    UseRealCpuid();
    // Counts accepted dumps only, so a folder with nothing but header-only files fails instead of
    // passing unnoticed.
    EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace zr::platform
