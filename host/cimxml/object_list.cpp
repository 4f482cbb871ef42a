/*
 * Pulls WMI objects from an enumerator in batches and hands each to a callback; reading a whole
 * list is the same loop with a callback that stores a reference.
 */
#include "host/cimxml/object_list.h"

namespace zr::cimxml {

HRESULT ForEachObject(IEnumWbemClassObject* enumerator, const std::function<void(IWbemClassObject*)>& each) {
    constexpr ULONG kBatch = 64;
    for (;;) {
        // Next may fail after delivering some objects, so the batch is passed on before hr is
        // examined.
        IWbemClassObject* raw[kBatch] = {};
        ULONG returned = 0;
        const HRESULT hr = enumerator->Next(static_cast<LONG>(WBEM_INFINITE), kBatch, raw, &returned);
        zr::com::ComPtr<IWbemClassObject> batch[kBatch];
        for (ULONG i = 0; i < returned; ++i) batch[i] = zr::com::ComPtr<IWbemClassObject>::Adopt(raw[i]);
        for (ULONG i = 0; i < returned; ++i) each(batch[i].Get());
        if (FAILED(hr)) return hr;
        if (hr != zr::com::WbemHr(WBEM_S_NO_ERROR) || returned < kBatch)
            return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
}

HRESULT ReadAll(IEnumWbemClassObject* enumerator, ObjectList* objects) {
    return ForEachObject(enumerator, [objects](IWbemClassObject* object) {
        // The batch drops its own reference afterwards, so the list takes one.
        object->AddRef();
        objects->push_back(zr::com::ComPtr<IWbemClassObject>::Adopt(object));
    });
}

}  // namespace zr::cimxml
