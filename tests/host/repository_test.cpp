/*
 * Checks how a repository turns MOF text into classes and instances, keeps the text of successful
 * compiles on disk and rebuilds itself from it. The usual path is to load a fresh temporary root,
 * compile with the keep flag set, then load the same root through a new Repository and compare.
 * Next to the kept files lies a compiled form, which some tests delete, damage or cut short to see
 * that a load falls back to the MOF text. Two helpers flatten a repository into one string, so
 * that results reached in different ways can be compared whole.
 */
#include "host/repository/repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "host/repository/mof_compiler.h"
#include "host/repository/repository_cache.h"
#include "tests/host/class_object_fixtures.h"
#include "tests/support/temp_root.h"

namespace zr::host {
namespace {

namespace fs = std::filesystem;

// Counts the kept MOF files and skips dot names such as `.compiled`. The error code overloads turn
// a missing folder into a count of 0 instead of an exception.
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
    // System classes are listed only when the second argument asks for them, yet FindClass finds
    // them by name in a namespace that otherwise looks empty.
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
        // With the keep flag false the compile succeeds in memory but leaves no file, so the class
        // is gone after the next load.
        ASSERT_EQ(repository.CompileMofText("class NotKept { };", "scratch.mof", false, &error),
                  zr::com::WbemHr(WBEM_S_NO_ERROR));
        EXPECT_FALSE(repository.IsEmpty());
    }
    // Of three compiles one is kept: the broken text failed and the scratch text was not to be
    // kept.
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
    // Both repositories load while the root is still empty, so the second one holds nothing of
    // what the first compiles afterwards.
    Repository second;
    ASSERT_EQ(first.Load(root.Path(), &error), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(second.Load(root.Path(), &error), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // B derives from A, so the folder compiles only if a.mof is taken before b.mof.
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
    // Ancestors are listed from the nearest upwards, without the class itself.
    EXPECT_EQ(c->Derivation(), (std::vector<std::wstring>{L"B", L"A"}));
    // Indirect descendants count too: B derives from A directly and C through B.
    EXPECT_EQ(third.DerivedClasses(L"root\\default", L"A").size(), 2u);
    // One file each for a.mof, b.mof and c.mof; notes.txt is passed over.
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
    // Changes N from its default of 1 to 5 on the returned object only. A second query must still
    // give 1, or a caller could alter the repository through what it was handed.
    ASSERT_EQ(first[0]->Put(L"N", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(test::StoredText(repository.StaticInstances(L"root\\default", L"S")[0].Get(), L"N"), L"1");
}

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a load gives, whether compiled from the kept MOF files or read from their compiled form.
std::wstring Describe(const Repository& repository) {
    std::wstring out;
    for (const std::wstring& ns : repository.Namespaces()) {
        out += L"[" + ns + L"]";
        // System classes are included, so a difference in them between two loads shows up as well.
        for (const auto& c : repository.Classes(ns, true)) {
            out += c->name + L":" + c->superclass + L"(" + c->Dynasty() + L")" + c->provider_name;
            for (const Qualifier& q : c->qualifiers)
                out += L" q" + q.name + L"=" + CimValueToMofText(q.value);
            // Inherited properties are listed with the class that first defined them, so a wrong
            // origin after decoding changes the text.
            for (const PropertyDef& p : c->properties) {
                out += L" " + p.name + L"/" + CimTypeName(p.type) + L"/" + p.origin_class +
                       (p.key ? L"/key" : L"") + L"=" + CimValueToMofText(p.default_value);
            }
            for (const auto& instance : repository.StaticInstances(ns, c->name)) {
                // Starts as null so that the free below is harmless when GetObjectText fails. The
                // length is taken from the BSTR itself, so an embedded null character does not cut
                // the text short.
                BSTR text = nullptr;
                if (SUCCEEDED(instance->GetObjectText(0, &text)))
                    out += std::wstring(text, SysStringLen(text));
                SysFreeString(text);
            }
            out += L"\n";
        }
    }
    return out;
}

TEST(Repository, ALoadReadsTheCompiledFormOnlyWhileItMatchesTheKeptFiles) {
    zr::test::TempRoot root;
    std::string error;
    {
        Repository repository;
        ASSERT_EQ(repository.Load(root.Path(), &error), WBEM_S_NO_ERROR) << error;
        ASSERT_EQ(
            repository.CompileMofText(
                "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\n"
                "[Abstract] class Base { [Key] string K; uint32 N = 7; string L[] = {\"a\", \"b\"}; };\n"
                "[Dynamic, Provider(\"P\")] class Mid : Base { real64 R = 1.5; boolean B = TRUE; };\n"
                "class Leaf : Base { datetime D; Mid ref M; };\n"
                "instance of Leaf { K = \"one\"; N = 9; L = {\"x\"}; };\n",
                "a.mof", true, &error),
            WBEM_S_NO_ERROR)
            << error;
    }
    const std::string cache = root.Path() + "/repository/.compiled";
    ASSERT_TRUE(fs::exists(cache)) << "the compile that kept its file keeps the compiled form";
    // These bytes are compared with what a load writes after the file is removed. They can match
    // only if the form depends on the kept files alone, not on which path produced it.
    const std::string written_by_compile = ReadBytes(cache);
    fs::remove(cache);
    Repository compiled;
    ASSERT_EQ(compiled.Load(root.Path(), &error), WBEM_S_NO_ERROR) << error;
    ASSERT_TRUE(fs::exists(cache)) << "the load that compiled keeps the compiled form";
    EXPECT_EQ(ReadBytes(cache), written_by_compile) << "a compile and a load keep the same form";
    const std::wstring expected = Describe(compiled);
    // Leaf:Base(Base) reads as class, superclass and topmost ancestor. Checking for it first
    // ensures that the comparisons below are not between two empty descriptions.
    ASSERT_NE(expected.find(L"Leaf:Base(Base)"), std::wstring::npos) << expected;

    // A new Repository for every call, so nothing held in memory can hide what the disk gives.
    const auto load = [&] {
        Repository r;
        EXPECT_EQ(r.Load(root.Path(), &error), WBEM_S_NO_ERROR) << error;
        return Describe(r);
    };
    EXPECT_EQ(load(), expected) << "read from the compiled form";

    std::string bytes = ReadBytes(cache);
    // Three kinds of damage: cut to half, replaced by unrelated text, and one bit flipped in the
    // last byte. The last keeps the length right, so only a check over the contents can notice it.
    for (const std::string& damaged :
         {bytes.substr(0, bytes.size() / 2), std::string("garbage"),
          bytes.substr(0, bytes.size() - 1) + static_cast<char>(bytes.back() ^ 1)}) {
        // The temporary stream is closed at the end of this statement, so the damaged bytes are on
        // file before the load reads them.
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << damaged;
        EXPECT_EQ(load(), expected) << "a damaged compiled form is compiled anew";
    }
    // Also shows that the load after the last damage replaced the file, since nothing else in the
    // test writes the good bytes back.
    EXPECT_EQ(ReadBytes(cache), bytes) << "and written again whole";

    // A kept file changed behind the repository's back: its stamp no longer matches.
    fs::path kept;
    for (const auto& entry : fs::directory_iterator(root.Path() + "/repository")) {
        // Kept files carry a six-digit number in front, and rfind from position 0 matches only at
        // the start of the name. This is the first and only file kept in this root.
        if (entry.path().filename().string().rfind("000001-", 0) == 0) kept = entry.path();
    }
    ASSERT_FALSE(kept.empty());
    std::string text = ReadBytes(kept.string());
    text += "class Added : Leaf { };\n";
    std::ofstream(kept, std::ios::binary | std::ios::trunc) << text;
    const std::wstring changed = load();
    EXPECT_NE(changed.find(L"Added:Leaf(Base)"), std::wstring::npos) << changed;
}

// A compiled form whose seal holds but whose contents stop short (a writer of another build, a
// damaged disk) is read as far as it goes and then taken for absent: the load compiles anew.
TEST(Repository, ACompiledFormCutShortAnywhereIsCompiledAnew) {
    zr::test::TempRoot root;
    std::string error;
    {
        Repository repository;
        ASSERT_EQ(repository.Load(root.Path(), &error), WBEM_S_NO_ERROR) << error;
        ASSERT_EQ(repository.CompileMofText(
                      "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\n"
                      "[Abstract] class Base { [Key] string K; uint8 Bytes[] = {0, 7, 255}; };\n"
                      "class Leaf : Base { uint32 Codes[] = {1, 70000}; string Names[]; };\n"
                      "instance of Leaf { K = \"one\"; Bytes = {1, 2}; Names = {\"a\", \"b\"}; };\n",
                      "a.mof", true, &error),
                  WBEM_S_NO_ERROR)
            << error;
    }
    const auto load = [&] {
        Repository r;
        EXPECT_EQ(r.Load(root.Path(), &error), WBEM_S_NO_ERROR) << error;
        return Describe(r);
    };
    const std::string cache = root.Path() + "/repository/.compiled";
    // Taken straight after the compile that wrote it; the checks below need it as both the source
    // of the cuts and the form to be restored.
    const std::string whole = ReadBytes(cache);
    const std::wstring expected = load();
    // The array values must be present in the reference text, or a decoder that lost them could
    // still pass the comparisons.
    ASSERT_NE(expected.find(L"Bytes = {1, 2};"), std::wstring::npos) << expected;
    ASSERT_NE(expected.find(L"Codes/uint32/Leaf={1, 70000}"), std::wstring::npos) << expected;
    ASSERT_EQ(ReadBytes(cache), whole) << "read, not written again";

    constexpr std::size_t kHeader = 24;  // marker, length, checksum
    // The header is dropped because sealing puts a new one in front of each shortened payload.
    const std::string payload = whole.substr(kHeader);
    // The fixed cuts cover an empty payload, the first few bytes and the very end.
    std::vector<std::size_t> cuts = {0, 1, 3, payload.size() - 8, payload.size() - 1};
    // Adds about forty evenly spaced cuts: a payload of 4000 bytes is cut at 5, 105, 205 and so on
    // up to 3905. The payload must have at least 40 bytes, as the step would otherwise be zero.
    for (std::size_t cut = 5; cut < payload.size(); cut += payload.size() / 40) cuts.push_back(cut);
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        // Sealing the shortened payload gives it a matching length and checksum, so the header
        // check passes and the decoder itself has to notice that the data ends early. Each load
        // may write the file again, so every round puts its own cut in place first.
        std::ofstream(cache, std::ios::binary | std::ios::trunc)
            << SealRepositoryCache(payload.substr(0, cut));
        EXPECT_EQ(load(), expected);
    }
    // Opening with trunc is what empties the file; here even the header is missing.
    std::ofstream(cache, std::ios::binary | std::ios::trunc).flush();
    EXPECT_EQ(load(), expected) << "an empty file";
    EXPECT_EQ(ReadBytes(cache), whole) << "and written again whole";
}

// A chain of derived classes as deep as allowed shares its ancestors: it compiles, answers and goes
// away; many such chains side by side cost each class only its own definition.
TEST(Repository, LongChainsOfDerivedClasses) {
    constexpr std::size_t kChains = 10;
    std::string mof = "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\n";
    for (std::size_t c = 0; c < kChains; ++c) {
        const std::string prefix = "C" + std::to_string(c) + "_";
        mof += "class " + prefix + "0 { [Key] string K; };\n";
        // The loop runs up to and including the limit, so each chain has one class more than
        // kMaxDerivationDepth and its last class sits exactly at the allowed depth. Each class
        // follows its superclass in the text, as the compiler needs the superclass first.
        for (std::size_t i = 1; i <= kMaxDerivationDepth; ++i)
            mof += "class " + prefix + std::to_string(i) + " : " + prefix + std::to_string(i - 1) + " { };\n";
    }
    zr::test::TempRoot root;
    std::string error;
    // Compiled, then read back from the compiled form, where the deepest class asked for first is
    // decoded with its whole chain of ancestors behind it.
    for (const bool compiled_form : {false, true}) {
        SCOPED_TRACE(compiled_form);
        auto repository = std::make_unique<Repository>();
        ASSERT_EQ(repository->Load(root.Path(), &error), WBEM_S_NO_ERROR) << error;
        if (!compiled_form) {
            ASSERT_EQ(repository->CompileMofText(mof, "chains.mof", true, &error), WBEM_S_NO_ERROR) << error;
        }
        const auto last = repository->FindClass(L"root\\ZRX", L"C9_" + std::to_wstring(kMaxDerivationDepth));
        ASSERT_TRUE(last);
        EXPECT_EQ(last->Dynasty(), L"C9_0");
        // The class itself is not part of its derivation, so the deepest one lists exactly
        // kMaxDerivationDepth ancestors.
        EXPECT_EQ(last->Derivation().size(), kMaxDerivationDepth);
        // Written in lower case on purpose: class names compare without regard to case.
        EXPECT_TRUE(last->InheritsFrom(L"c9_0"));
        EXPECT_FALSE(last->InheritsFrom(L"C8_0"));
        EXPECT_EQ(last->properties.size(), 1u);
        EXPECT_EQ(repository->DerivedClasses(L"root\\ZRX", L"C3_0").size(), kMaxDerivationDepth);
        // Destroys the repository while `last` still holds the deepest class, so the class has to
        // keep its ancestors alive on its own until the round ends.
        repository.reset();
    }
}

// What the provider registrations of every namespace say, and which serves each class.
std::wstring DescribeProviders(const Repository& repository) {
    std::wstring out;
    for (const std::wstring& ns : repository.Namespaces()) {
        for (const ProviderRegistration& r : repository.Providers(ns))
            out += ns + L" " + r.name + L" " + r.clsid_text + L"\n";
        for (const auto& c : repository.Classes(ns)) {
            ProviderRegistration r;
            // Classes without a provider are left out, so the text changes if a class gains or
            // loses one.
            if (repository.FindProvider(ns, c->name, &r)) out += c->name + L" <- " + r.name + L"\n";
        }
    }
    return out;
}

// Read from the compiled form, a class or instance is decoded when first asked for, by whichever
// of the threads asking at once comes first: each sees what the compiled repository holds. A
// compile over it starts from all of it.
TEST(Repository, TheCompiledFormAnswersManyThreadsAtOnceAndCompilesOn) {
    zr::test::TempRoot root;
    std::string error;
    // Covers two ways to register: P is an instance of __Win32Provider itself, while Q is an
    // instance of a class derived from it. Served therefore finds its provider only if
    // registrations in derived classes are looked at too.
    const std::string mof =
        "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\n"
        "[Abstract] class Base { [Key] string K; uint32 N = 7; };\n"
        "[Dynamic, Provider(\"P\")] class Mid : Base { real64 R = 1.5; };\n"
        "class Leaf : Base { string L[] = {\"a\"}; };\n"
        "instance of Leaf { K = \"one\"; };\n"
        "instance of Leaf { K = \"two\"; N = 2; };\n"
        "class OwnProvider : __Win32Provider { };\n"
        "[Dynamic, Provider(\"Q\")] class Served : Base { };\n"
        "instance of __Win32Provider { Name = \"P\"; CLSID = \"{3B7148C3-7386-4967-911D-64BE1D41B3D0}\"; };\n"
        "instance of OwnProvider { Name = \"Q\"; CLSID = \"{A4BEED6F-9B3C-4f12-9A04-5F2237EAD7C7}\"; };\n";
    std::wstring expected;
    std::wstring expected_providers;
    {
        Repository compiled;
        ASSERT_EQ(compiled.Load(root.Path(), &error), WBEM_S_NO_ERROR) << error;
        ASSERT_EQ(compiled.CompileMofText(mof, "a.mof", true, &error), WBEM_S_NO_ERROR) << error;
        expected = Describe(compiled);
        expected_providers = DescribeProviders(compiled);
    }
    ASSERT_NE(expected_providers.find(L"Served <- Q"), std::wstring::npos) << expected_providers;

    // All threads share this one repository, and nothing is asked of it before they start, so the
    // first decoding happens under contention.
    Repository read;
    ASSERT_EQ(read.Load(root.Path(), &error), WBEM_S_NO_ERROR) << error;
    constexpr int kThreads = 8;
    // Sized before the threads start, so each one writes its own slot and the vector never moves
    // under them.
    std::vector<std::wstring> seen(kThreads);
    // Works as a starting gate: every thread counts itself in and spins until the count reaches
    // zero, so the first queries overlap instead of running one after the other.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            // Half start with the deepest class, half with the registrations.
            seen[t] = t % 2 == 0 ? Describe(read) + DescribeProviders(read)
                                 : DescribeProviders(read).insert(0, Describe(read));
        });
    }
    // Joining comes before any slot is read, and before the locals the threads hold by reference
    // go away.
    for (std::thread& thread : threads) thread.join();
    // Odd threads put the class text in front of the registrations, so both orders of asking must
    // end in the same string.
    for (const std::wstring& got : seen) EXPECT_EQ(got, expected + expected_providers);

    ASSERT_EQ(read.CompileMofText("#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\n"
                                  "class Twig : Leaf { uint32 X = 3; };\ninstance of Twig { K = \"t\"; };\n",
                                  "b.mof", false, &error),
              WBEM_S_NO_ERROR)
        << error;
    const std::wstring grown = Describe(read);
    // Compares everything listed before Twig with the same stretch of the earlier text. If Twig
    // were absent, both sides would be taken whole; the next check is the one that requires it.
    EXPECT_EQ(grown.substr(0, grown.find(L"Twig:")), expected.substr(0, grown.find(L"Twig:")));
    EXPECT_NE(grown.find(L"Twig:Leaf(Base) K/string/Base/key=NULL N/uint32/Base=7"), std::wstring::npos)
        << grown;
    // The instance of Twig is not counted here although Twig derives from Leaf: only the two
    // instances of Leaf itself are returned.
    EXPECT_EQ(read.StaticInstances(L"root\\ZRX", L"Leaf").size(), 2u);
    EXPECT_EQ(DescribeProviders(read), expected_providers);
}

}  // namespace
}  // namespace zr::host
