/*
 * Formats the providers' trace lines and passes them to the trace log. Each function fixes its
 * level, verbose for entering, information or error for the rest, and builds the qualified name
 * afresh from the class traits and the operation.
 */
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
    zr::log::TraceAt(zr::log::kTraceVerbose, QualifiedName(traits, operation), L"Entering");
}

void TraceInformation(const ClassTraits& traits, const wchar_t* operation, const wchar_t* message) {
    // The message goes in as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    zr::log::TraceAt(zr::log::kTraceInformation, QualifiedName(traits, operation), L"%s", message);
}

void TraceError(const ClassTraits& traits, const wchar_t* operation, const wchar_t* message) {
    zr::log::TraceAt(zr::log::kTraceError, QualifiedName(traits, operation), L"%s", message);
}

void TraceInstanceCount(const ClassTraits& traits, const wchar_t* operation, int count) {
    zr::log::TraceAt(zr::log::kTraceInformation, QualifiedName(traits, operation), L"Returning %d instances",
                     count);
}

}  // namespace zr::provider
