// The trace lines of a provider: the qualified name "<provider class>::<operation>" and one
// message, written under the trace log's lock.
#pragma once

#include "provider/class_traits.h"

namespace zr::provider {

void TraceEntering(const ClassTraits& traits, const wchar_t* operation);
void TraceInformation(const ClassTraits& traits, const wchar_t* operation, const wchar_t* message);
void TraceError(const ClassTraits& traits, const wchar_t* operation, const wchar_t* message);
// "Returning %d instances".
void TraceInstanceCount(const ClassTraits& traits, const wchar_t* operation, int count);

}  // namespace zr::provider
