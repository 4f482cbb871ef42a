#include "host/cimxml/object_list.h"

namespace zr::cimxml {

HRESULT ReadAll(IEnumWbemClassObject* enumerator, ObjectList* objects) {
    constexpr ULONG kBatch = 64;
    for (;;) {
        IWbemClassObject* batch[kBatch] = {};
        ULONG returned = 0;
        const HRESULT hr = enumerator->Next(static_cast<LONG>(WBEM_INFINITE), kBatch, batch, &returned);
        for (ULONG i = 0; i < returned; ++i) {
            objects->push_back(zr::com::ComPtr<IWbemClassObject>::Adopt(batch[i]));
        }
        if (FAILED(hr)) return hr;
        if (hr != zr::com::WbemHr(WBEM_S_NO_ERROR) || returned < kBatch)
            return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
}

}  // namespace zr::cimxml
