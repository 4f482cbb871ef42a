// Object paths: the host's path grammar, the IWbemPath parser object, and a get by path of every
// class of the provider (the text alone, and after each class name).
#include <cstdint>
#include <vector>

#include "com/variant.h"
#include "host/paths/object_path.h"
#include "host/paths/path_parser.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Turns each input into wide text and drives it through three consumers in turn: ParseObjectPath,
// a path parser object queried by UseParser, and GetObject on services shared by the whole
// process. Results are discarded, as a run passes by finishing, and text refused by one consumer
// still goes to the next. The class names here serve the last step, where the input Name="x" also
// becomes ZR_Processor.Name="x".
const wchar_t* const kClasses[] = {
    L"ZR_ProcessorChip",
    L"ZR_Processor",
    L"ZR_ProcessorCore",
    L"ZR_HardwareThread",
    L"ZR_ProcessorCacheMemory",
    L"ZR_ProcessorCapabilities",
    L"ZR_ProcessorLocation",
    L"ZR_ProcessorCollection",
    L"ZR_SystemProcessor",
    L"ZR_SystemPhysicalProcessor",
    L"ZR_RealizesProcessor",
    L"ZR_ProcessorCoreComponent",
    L"ZR_HWThreadComponent",
    L"ZR_AssociatedProcessorCacheMemory",
    L"ZR_ProcessorElementCapabilities",
    L"ZR_ProcessorElementLocation",
    L"ZR_PhysicalMemberOfProcessorCollection",
    L"ZR_ProcessorGroupHostedCollection",
};

void Get(IWbemServices* services, const std::wstring& path) {
    zr::com::Bstr text(path.c_str());
    zr::com::ComPtr<IWbemClassObject> object;
    static_cast<void>(services->GetObject(text.Get(), 0, nullptr, object.Put(), nullptr));
}

void UseParser(const std::wstring& text) {
    zr::com::ComPtr<IWbemPath> path;
    if (FAILED(zr::host::CreatePathParser(path.Put()))) return;
    if (FAILED(path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, text.c_str()))) return;
    for (LONG flags : {0L, 0x1L, 0x2L, 0x4L, 0x8L, 0x10L}) {
        ULONG length = 0;
        // The call without a buffer asks for the length and the second call fills a buffer of that
        // many characters. A length of 0, or of 1048576 and above, skips the second call.
        if (path->GetText(flags, &length, nullptr) == S_OK && length > 0 && length < 1u << 20) {
            std::vector<wchar_t> buffer(length);
            static_cast<void>(path->GetText(flags, &length, buffer.data()));
        }
    }
    ULONGLONG info = 0;
    static_cast<void>(path->GetInfo(0, &info));
    ULONG count = 0;
    if (path->GetNamespaceCount(&count) == S_OK) {
        // The walk stops at 64 names however large the reported count is, which bounds the time
        // spent on one input.
        for (ULONG i = 0; i < count && i < 64; ++i) {
            wchar_t name[256];
            ULONG length = 256;
            static_cast<void>(path->GetNamespaceAt(i, &length, name));
        }
    }
    wchar_t name[256];
    ULONG length = 256;
    static_cast<void>(path->GetClassName(&length, name));
    zr::com::ComPtr<IWbemPathKeyList> keys;
    if (path->GetKeyList(keys.Put()) == S_OK && keys) {
        ULONG key_count = 0;
        if (keys->GetCount(&key_count) == S_OK) {
            for (ULONG i = 0; i < key_count && i < 64; ++i) {
                wchar_t key_name[256];
                ULONG key_length = 256;
                VARIANT value;
                VariantInit(&value);
                ULONG cim_type = 0;
                // The VARIANT owns what it was given, such as a string, so it is cleared for each
                // key; otherwise memory would grow over a long run.
                if (keys->GetKey2(i, 0, &key_length, key_name, &value, &cim_type) == S_OK)
                    VariantClear(&value);
            }
        }
        ULONG key_text = 0;
        if (keys->GetText(0, &key_text, nullptr) == S_OK && key_text > 0 && key_text < 1u << 20) {
            std::vector<wchar_t> buffer(key_text);
            static_cast<void>(keys->GetText(0, &key_text, buffer.data()));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    IWbemServices* services = zr::fuzz::ZrxServices();
    const std::wstring text = zr::fuzz::WideText(data, size);
    zr::host::ObjectPath parsed;
    std::wstring error;
    // Comparing the path with itself runs the comparison over whatever keys were parsed; its
    // answer is not checked.
    if (zr::host::ParseObjectPath(text, &parsed, &error)) {
        static_cast<void>(zr::host::PathsEqualForLookup(parsed, parsed));
    }
    UseParser(text);
    Get(services, text);
    // With 18 class names, one input costs 19 GetObject calls, counting the bare text above.
    for (const wchar_t* name : kClasses) Get(services, std::wstring(name) + L"." + text);
    return 0;
}
