#include "host/repository.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/host/class_object_fixtures.h"
#include "tests/support/temp_root.h"

namespace zr::host {
namespace {

namespace fs = std::filesystem;

std::size_t KeptFiles(const zr::test::TempRoot& root) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(root.Path()) / "repository", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string()[0] != '.') ++n;
    }
    return n;
}

TEST(Repository, StandardNamespacesAndSystemClasses) {
    Repository repository;
    for (const wchar_t* ns : {L"root", L"ROOT\\WMI", L"root\\zrx", L"root/default", L"\\\\.\\root\\ZRX"}) {
        EXPECT_TRUE(repository.HasNamespace(ns));
    }
    EXPECT_FALSE(repository.HasNamespace(L"root\\nowhere"));
    EXPECT_TRUE(repository.Classes(L"root\\ZRX").empty());
    EXPECT_TRUE(repository.FindClass(L"root\\ZRX", L"__Win32Provider"));
    EXPECT_FALSE(repository.Classes(L"root\\ZRX", true).empty());
}

TEST(Repository, KeepsCompiledFilesForTheNextLoadAndOnlyThose) {
    zr::test::TempRoot root;
    std::string error;
    {
        Repository repository;
        ASSERT_EQ(repository.Load(root.Path(), &error), zr::com::WbemHr(WBEM_S_NO_ERROR)) << error;
        EXPECT_TRUE(repository.IsEmpty());
        ASSERT_EQ(
            repository.CompileMofText("#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\n"
                                      "class Kept { [Key] string K; };\ninstance of Kept { K = \"one\"; };",
                                      "kept.mof", true, &error),
            zr::com::WbemHr(WBEM_S_NO_ERROR))
            << error;
        EXPECT_NE(repository.CompileMofText("class Broken : Missing { };", "broken.mof", true, &error),
                  zr::com::WbemHr(WBEM_S_NO_ERROR));
        ASSERT_EQ(repository.CompileMofText("class NotKept { };", "scratch.mof", false, &error),
                  zr::com::WbemHr(WBEM_S_NO_ERROR));
        EXPECT_FALSE(repository.IsEmpty());
    }
    EXPECT_EQ(KeptFiles(root), 1u);
    Repository reloaded;
    ASSERT_EQ(reloaded.Load(root.Path(), &error), zr::com::WbemHr(WBEM_S_NO_ERROR)) << error;
    EXPECT_TRUE(reloaded.FindClass(L"root\\ZRX", L"Kept"));
    EXPECT_EQ(reloaded.StaticInstances(L"root\\ZRX", L"Kept").size(), 1u);
    EXPECT_FALSE(reloaded.FindClass(L"root\\default", L"NotKept"));
    EXPECT_FALSE(reloaded.FindClass(L"root\\default", L"Broken"));
}

TEST(Repository, FolderCompilesInNameOrderAndWritersOfOneRootBuildOnEachOther) {
    zr::test::TempRoot root;
    const std::string folder = root.Path() + "/mof";
    (void)root.WriteFile("mof/a.mof", "class A { [Key] string K; };");
    (void)root.WriteFile("mof/b.mof", "class B : A { string More; };");
    (void)root.WriteFile("mof/notes.txt", "not compiled");
    std::string error;
    Repository first;
    Repository second;
    ASSERT_EQ(first.Load(root.Path(), &error), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(second.Load(root.Path(), &error), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(first.CompileMofPath(folder, &error), zr::com::WbemHr(WBEM_S_NO_ERROR)) << error;
    // The second writer has not seen A, yet its compile replays what the first one kept.
    ASSERT_EQ(second.CompileMofText("class C : B { };", "c.mof", true, &error),
              zr::com::WbemHr(WBEM_S_NO_ERROR))
        << error;
    EXPECT_TRUE(second.FindClass(L"root\\default", L"A"));
    Repository third;
    ASSERT_EQ(third.Load(root.Path(), &error), zr::com::WbemHr(WBEM_S_NO_ERROR));
    const auto c = third.FindClass(L"root\\default", L"C");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->derivation, (std::vector<std::wstring>{L"B", L"A"}));
    EXPECT_EQ(third.DerivedClasses(L"root\\default", L"A").size(), 2u);
    EXPECT_EQ(KeptFiles(root), 3u);
    EXPECT_EQ(first.CompileMofPath(root.Path() + "/mof/missing.mof", &error),
              zr::com::WbemHr(WBEM_E_NOT_FOUND));
}

TEST(Repository, StaticInstancesAreCopies) {
    Repository repository;
    std::string error;
    ASSERT_EQ(
        repository.CompileMofText("class S { [Key] string K; uint32 N = 1; };\ninstance of S { K = \"k\"; };",
                                  "s.mof", false, &error),
        zr::com::WbemHr(WBEM_S_NO_ERROR));
    auto first = repository.StaticInstances(L"root\\default", L"S");
    ASSERT_EQ(first.size(), 1u);
    VARIANT v = test::MakeI4(5);
    ASSERT_EQ(first[0]->Put(L"N", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(test::StoredText(repository.StaticInstances(L"root\\default", L"S")[0].Get(), L"N"), L"1");
}

}  // namespace
}  // namespace zr::host
