// One provider object of a class, initialised against fake services and fake record sources, in
// a fresh machine root, with the host's path parser registered.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "com/com_ptr.h"
#include "host/paths/path_parser.h"
#include "provider/class_provider.h"
#include "tests/provider/fake_inventory.h"
#include "tests/provider/fake_wmi.h"
#include "tests/support/temp_root.h"

namespace zr::test {

class ProviderHarness {
  public:
    // Pass false for initialize when something, such as a log, has to be in place before the
    // provider's Initialize runs. A failed expectation here marks the test as failed but does not
    // stop the construction.
    explicit ProviderHarness(const zr::provider::ClassTraits& traits, bool initialize = true)
        : faults(std::make_shared<FaultPlan>()) {
        EXPECT_EQ(zr::host::RegisterPathParserClass(), S_OK);
        // Adopt takes over the reference the new object was born with; one more AddRef would keep
        // the class from ever being deleted.
        definition = zr::com::ComPtr<IWbemClassObject>::Adopt(new FakeClass(faults));
        // The environment points at members of this harness, so the harness must outlive the
        // provider objects created from it.
        zr::provider::ProviderEnvironment env{&inventory, &collections};
        const CLSID clsid{};
        EXPECT_EQ(zr::provider::CClassProvider::Create(traits, clsid, env, nullptr, __uuidof(IWbemServices),
                                                       services.PutVoid()),
                  S_OK);
        if (initialize) {
            EXPECT_EQ(Initialize(), S_OK);
        }
    }

    // Another initialised provider object of the class, on the same fakes.
    zr::com::ComPtr<IWbemServices> NewObject(const zr::provider::ClassTraits& traits) {
        // The new object shares the sources, the fault plan and the class definition, so Spawned()
        // counts the instances of both objects together.
        zr::com::ComPtr<IWbemServices> object;
        zr::provider::ProviderEnvironment env{&inventory, &collections};
        EXPECT_EQ(zr::provider::CClassProvider::Create(traits, CLSID{}, env, nullptr, __uuidof(IWbemServices),
                                                       object.PutVoid()),
                  S_OK);
        EXPECT_EQ(Initialize(object.Get()), S_OK);
        return object;
    }

    HRESULT Initialize() { return Initialize(services.Get()); }

    HRESULT Initialize(IWbemServices* object) {
        // Services and sink are local references released on return, so a provider that needs
        // either one later must hold its own. The statuses sent to this sink are not checked; only
        // the returned result is.
        auto services_given = zr::com::ComPtr<IWbemServices>::Adopt(new FakeServices(definition.Get()));
        auto sink = zr::com::ComPtr<FakeInitSink>::Adopt(new FakeInitSink());
        zr::com::ComPtr<IWbemProviderInit> init;
        EXPECT_EQ(object->QueryInterface(__uuidof(IWbemProviderInit), init.PutVoid()), S_OK);
        return init->Initialize(nullptr, 0, nullptr, nullptr, services_given.Get(), nullptr, sink.Get());
    }

    // One enumeration into a fresh sink.
    zr::com::ComPtr<FakeSink> Enumerate(HRESULT* status) {
        // The status receives what the call itself returned. The result reported on completion is
        // in the sink's statuses, and the two can differ.
        auto sink = zr::com::ComPtr<FakeSink>::Adopt(new FakeSink());
        *status = services->CreateInstanceEnumAsync(nullptr, 0, nullptr, sink.Get());
        return sink;
    }

    // One get by path into a fresh sink.
    zr::com::ComPtr<FakeSink> Get(const std::wstring& path, HRESULT* status) {
        auto sink = zr::com::ComPtr<FakeSink>::Adopt(new FakeSink());
        zr::com::Bstr text(path);
        *status = services->GetObjectAsync(text.Get(), 0, nullptr, sink.Get());
        return sink;
    }

    zr::provider::CClassProvider& Provider() {
        // The unchecked cast holds because the constructor fills services from
        // CClassProvider::Create.
        return *static_cast<zr::provider::CClassProvider*>(services.Get());
    }
    int Spawned() const { return static_cast<FakeClass*>(definition.Get())->Spawned(); }

    // Members are destroyed in reverse order: the provider is released first, then the definition,
    // while the record sources and the machine root still exist.
    TempRoot root;
    FakeInventory inventory;
    FakeCollectionList collections;
    std::shared_ptr<FaultPlan> faults;
    zr::com::ComPtr<IWbemClassObject> definition;
    zr::com::ComPtr<IWbemServices> services;
};

}  // namespace zr::test
