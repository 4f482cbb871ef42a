#include "provider/provider_trace.h"

#include <string>

#include "log/trace.h"

namespace zr::provider {

namespace {

std::wstring QualifiedName(const ClassTraits& traits, const wchar_t* operation) {
    std::wstring name(traits.provider_name);
    name += L"::";
    name += operation;
    return name;
}

}  // namespace

void TraceEntering(const ClassTraits& traits, const wchar_t* operation) {
    const std::wstring function = QualifiedName(traits, operation);
    zr::log::Lock();
    zr::log::SetFunction(function);
    zr::log::TraceVerbose(L"Entering");
    zr::log::Unlock();
}

void TraceInformation(const ClassTraits& traits, const wchar_t* operation, const wchar_t* message) {
    const std::wstring function = QualifiedName(traits, operation);
    zr::log::Lock();
    zr::log::SetFunction(function);
    zr::log::TraceInformation(L"%s", message);
    zr::log::Unlock();
}

void TraceError(const ClassTraits& traits, const wchar_t* operation, const wchar_t* message) {
    const std::wstring function = QualifiedName(traits, operation);
    zr::log::Lock();
    zr::log::SetFunction(function);
    zr::log::TraceError(L"%s", message);
    zr::log::Unlock();
}

void TraceInstanceCount(const ClassTraits& traits, const wchar_t* operation, int count) {
    const std::wstring function = QualifiedName(traits, operation);
    zr::log::Lock();
    zr::log::SetFunction(function);
    zr::log::TraceInformation(L"Returning %d instances", count);
    zr::log::Unlock();
}

}  // namespace zr::provider
